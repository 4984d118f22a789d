/*
 * Holds the table of settings and the conversions that move one field's value between the record,
 * JSON and environment text. A caller walks fields() or finds one by name, gets a Value from
 * from_json or from_env and hands it to assign, which writes it through the slot's member pointer;
 * to_json reads it back. Each conversion picks its code by the member's type at compile time
 * through visit_slot. The table and the sorted list of shown fields are constant statics built at
 * first use, so pointers to their entries stay valid.
 */
#include "config/settings_fields.hpp"

#include "core/errors.hpp"
#include "core/py.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <type_traits>

namespace velmora::config::detail {

namespace {

using namespace std::string_literals;

// The null T* only carries the member's type, so that a generic lambda can name T in its template
// parameters; it must not be dereferenced.
template <class Fn>
decltype(auto) visit_slot(const Field& f, Fn&& fn) {
    return std::visit(
        [&]<class T>(const Slot<T>& slot) -> decltype(auto) { return fn(slot, static_cast<T*>(nullptr)); },
        f.slot);
}

// The number is read as 64 bits and checked before narrowing: 3000000000 fits std::int64_t but not
// int, so it is refused rather than wrapped to another port.
int whole_number_from_env(const Field& f, const std::string& text) {
    const std::int64_t number = py_int(Json(text));
    if (number < INT_MIN || number > INT_MAX)
        throw ValueError(std::string(f.env) + " is out of range: " + text);
    return static_cast<int>(number);
}

}  // namespace

// Initializers must follow the member order of Field. A row without `.kind` is fixed, so a patch
// cannot reach host or port, and one without `.shown` has place 0 and stays out of the web UI's
// view, as server_mode does.
std::span<const Field> fields() {
    static const Field table[] = {
        {.name = "host", .slot = Text{&Settings::host, "0.0.0.0"}, .env = "VELMORA_HOST"},
        {.name = "port", .slot = Number{&Settings::port, 7777}, .env = "VELMORA_PORT"},
        {.name = "comfy_url",
         .slot = Text{&Settings::comfy_url, "http://127.0.0.1:8188"},
         .kind = Kind::editable,
         .env = "VELMORA_COMFY_URL",
         .shown = {.place = 1}},
        {.name = "workflow_dirs",
         .slot = Texts{&Settings::workflow_dirs, {}},
         .kind = Kind::editable,
         .shown = {.place = 9}},
        {.name = "use_comfy_workflows",
         .slot = Switch{&Settings::use_comfy_workflows, true},
         .kind = Kind::editable,
         .shown = {.place = 8}},
        {.name = "comfy_managed",
         .slot = Switch{&Settings::comfy_managed, true},
         .kind = Kind::editable,
         .env = "VELMORA_COMFY_MANAGED",
         .shown = {.place = 2}},
        {.name = "comfy_install_dir",
         .slot = Text{&Settings::comfy_install_dir, ""},
         .kind = Kind::editable,
         .shown = {.place = 3, .form = Shown::engine_folder},
         .null_is_empty = true},
        {.name = "comfy_extra_args",
         .slot = Text{&Settings::comfy_extra_args, ""},
         .kind = Kind::editable,
         .shown = {.place = 4}},
        {.name = "gpu_profile",
         .slot = Text{&Settings::gpu_profile, "auto"},
         .kind = Kind::editable,
         .shown = {.place = 5}},
        {.name = "server_mode", .slot = Switch{&Settings::server_mode, false}, .kind = Kind::editable},
        {.name = "lang", .slot = Text{&Settings::lang, "ru"}, .kind = Kind::editable, .shown = {.place = 6}},
        {.name = "update_channel",
         .slot = Text{&Settings::update_channel, "auto"},
         .kind = Kind::editable,
         .shown = {.place = 7},
         .choices = VALID_UPDATE_CHANNELS,
         .normalize = normalize_update_channel},
        {.name = "sd15_negative_embeddings",
         .slot = Texts{&Settings::sd15_negative_embeddings, {"easynegative", "badhandv4"}},
         .kind = Kind::editable,
         .shown = {.place = 13}},
        {.name = "sd15_positive_embeddings",
         .slot = Texts{&Settings::sd15_positive_embeddings, {}},
         .kind = Kind::editable,
         .shown = {.place = 14}},
        {.name = "hf_token",
         .slot = Text{&Settings::hf_token, ""},
         .kind = Kind::token,
         .shown = {.place = 10, .form = Shown::whether_set}},
        {.name = "civitai_token",
         .slot = Text{&Settings::civitai_token, ""},
         .kind = Kind::token,
         .shown = {.place = 11, .form = Shown::whether_set}},
        {.name = "openrouter_token",
         .slot = Text{&Settings::openrouter_token, ""},
         .kind = Kind::token,
         .shown = {.place = 12, .form = Shown::whether_set}},
    };
    return table;
}

const Field* find_field(std::string_view name) {
    for (const Field& f : fields()) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

std::span<const Field* const> shown_fields() {
    static const std::vector<const Field*> shown = [] {
        std::vector<const Field*> out;
        for (const Field& f : fields()) {
            if (f.shown.place != 0) out.push_back(&f);
        }
        // Sorts by place through the projection. The sort is not stable, so places must differ for
        // the order to be certain; the table uses 1 to 14 once each.
        std::ranges::sort(out, {}, [](const Field* f) { return f->shown.place; });
        return out;
    }();
    return shown;
}

std::string shown_name(const Field& f) {
    // hf_token is shown as has_hf_token, while comfy_install_dir keeps its own name although its
    // form is engine_folder.
    return f.shown.form == Shown::whether_set ? "has_" + std::string(f.name) : std::string(f.name);
}

std::string_view type_name(const Field& f) {
    // One branch is compiled for each slot type, so a type added to the slot variant needs its own
    // branch here.
    return visit_slot(f, []<class T>(const Slot<T>&, T*) -> std::string_view {
        if constexpr (std::is_same_v<T, std::string>) return "text";
        if constexpr (std::is_same_v<T, int>) return "a whole number";
        if constexpr (std::is_same_v<T, bool>) return "true or false";
        if constexpr (std::is_same_v<T, std::vector<std::string>>) return "a list of texts";
    });
}

// A JSON float is not a whole number, even 8080.0.
std::optional<Value> from_json(const Field& f, const Json& v) {
    return visit_slot(f, [&]<class T>(const Slot<T>&, T*) -> std::optional<Value> {
        if constexpr (std::is_same_v<T, std::string>) {
            // The text is not compared with `choices` or passed through `normalize` here; a caller
            // that needs a valid choice must do that itself.
            if (v.is_string()) return std::string(v.get_string());
            if (v.is_null() && f.null_is_empty) return std::string();
        } else if constexpr (std::is_same_v<T, int>) {
            if (v.is_int64() && v.get_int64() >= INT_MIN && v.get_int64() <= INT_MAX) {
                return static_cast<int>(v.get_int64());
            }
            // Boost.JSON keeps signed and unsigned integers as separate kinds, so a number built
            // from an unsigned value needs this second test. Comparing as unsigned avoids a signed
            // conversion before the range is known.
            if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT_MAX)) {
                return static_cast<int>(v.get_uint64());
            }
        } else if constexpr (std::is_same_v<T, bool>) {
            if (v.is_bool()) return v.get_bool();
        } else {
            if (!v.is_array()) return std::nullopt;
            std::vector<std::string> items;
            for (const Json& item : v.get_array()) {
                // One item that is not a text refuses the whole list: ["a", 1] gives nullopt, not
                // ["a"]. An empty list is accepted.
                if (!item.is_string()) return std::nullopt;
                items.emplace_back(item.get_string());
            }
            return items;
        }
        return std::nullopt;
    });
}

// The value must hold the field's own type, as from_json and from_env return it for the same
// field; any other type makes std::get throw std::bad_variant_access.
void assign(Settings& s, const Field& f, Value value) {
    visit_slot(f, [&]<class T>(const Slot<T>& slot, T*) { s.*slot.member = std::move(std::get<T>(value)); });
}

// A token comes out as it is stored in the record, so hiding or protecting it is the caller's
// work.
Json to_json(const Settings& s, const Field& f) {
    return visit_slot(
        f, [&]<class T>(const Slot<T>& slot, T*) { return boost::json::value_from(s.*slot.member); });
}

// One rule for every override: the variable counts when it is set, and its
// value is trimmed. A switch is turned off by "0", "false", "no", "off" in
// any letter case or the empty text, and on by anything else, so even an
// empty variable decides it. An empty text names no host, port or address,
// so for any other field it leaves the field as it is.
std::optional<Value> from_env(const Field& f, std::string_view raw) {
    const std::string text = py_strip(raw);
    return visit_slot(f, [&]<class T>(const Slot<T>&, T*) -> std::optional<Value> {
        if constexpr (std::is_same_v<T, bool>) {
            // " Off " is trimmed and lowered to "off" and gives false; "2" gives true.
            const std::string value = py_lower(text);
            return !(value.empty() || value == "0" || value == "false" || value == "no" || value == "off");
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!text.empty()) return text;
        } else if constexpr (std::is_same_v<T, int>) {
            if (!text.empty()) return whole_number_from_env(f, text);
        }
        // Reached by an empty text for a text or number field, and by a list field whatever its
        // text, since no list is read from the environment.
        return std::nullopt;
    });
}

}  // namespace velmora::config::detail
