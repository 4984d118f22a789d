// The whole index and the routes that change it, the duplicate check before
// an upload and the engine's file list of one model folder.
#include "catalog/families.hpp"
#include "comfy/client/client.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "model_index/json_text.hpp"
#include "model_index/routes/refusals.hpp"
#include "model_index/routes/routes_internal.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"

#include <algorithm>

namespace velmora::model_index::detail {

namespace {

// Last step shared by the routes below that change the index. It builds the JSON anew after the
// change, so the client gets the complete new state and needs no second request.
RouteResult index_answer(const Deps& deps) {
    co_return net::Response::json(co_await index_json(deps));
}

// The body's size as Python's int() reads it; 400 for anything else.
std::int64_t size_member(const JsonObject& body) {
    // A missing size counts as 0, and check_duplicate_model takes 0 as "no size given" and skips
    // the search by content.
    if (empty_member(body, "size")) return 0;
    const auto& v = body.at("size");
    // Arrays and objects are turned away before py_int sees them, with the same 400 as a value
    // that does not convert.
    if (v.is_array() || v.is_object()) throw net::HttpError(SIZE_NOT_INTEGER);
    try {
        return py_int(v);
    } catch (const ValueError&) {
        throw net::HttpError(SIZE_NOT_INTEGER);
    }
}

}  // namespace

RouteResult model_index(net::Request&, const Deps& d) {
    co_return co_await index_answer(d);
}

// The order matters: the answer is built last, so it shows what the rescan found.
RouteResult model_index_refresh(net::Request&, const Deps& d) {
    co_await files_changed(d);
    co_await d.index.refresh();
    co_return co_await index_answer(d);
}

// Works with three states per value: nullopt for "not sent", an empty value for "clear it" and a
// filled one for "set it". The index write runs off the event loop, and the workflows are
// invalidated once it has succeeded.
RouteResult model_family(net::Request& req, const Deps& d) {
    net::Validator v(req);
    const auto body = v.json_object();
    v.check();
    const auto key = text_or_empty(body, "key");
    // A reset returns early, so family, quant and compat_families are neither checked nor read. It
    // passes empty values rather than nullopt, because nullopt would mean "leave unchanged".
    if (!empty_member(body, "reset")) {
        co_await net::run_blocking([&] { d.index.set_override(key, "", "", std::vector<std::string>{}); });
        d.invalidate_workflows();
        co_return co_await index_answer(d);
    }
    // These point into body, which lives in the coroutine's frame and is never modified, so they
    // stay valid across the awaits below.
    const auto* family = body.if_contains("family");
    const auto* quant = body.if_contains("quant");
    const auto* compat = body.if_contains("compat_families");
    // Absent, null, an empty text and a known id pass. An unknown id is refused, and so is another
    // JSON type, such as the number 5.
    if (family && !family->is_null() && !(family->is_string() && family->get_string().empty()) &&
        !(family->is_string() && is_family_id(family->get_string())))
        throw net::HttpError(UNKNOWN_FAMILY);
    if (compat && !compat->is_null() && !compat->is_array()) throw net::HttpError(FAMILIES_NOT_A_LIST);
    std::optional<std::string> family_arg;
    // Null becomes an empty text, which clears the family, while an absent member stays nullopt:
    // {"family": null} gives "", {} gives nullopt.
    if (family) family_arg = family->is_null() ? std::string() : text_of(*family);
    std::optional<std::string> quant_arg;
    // Unlike family, a null here counts as not sent. An empty text still goes through as a value.
    if (quant && !quant->is_null()) quant_arg = text_of(*quant);
    std::optional<std::vector<std::string>> compat_arg;
    if (compat && compat->is_array()) {
        // Engaged before the loop, so that [] arrives as an empty list and not as nullopt.
        compat_arg.emplace();
        for (const auto& f : compat->get_array()) compat_arg->push_back(text_of(f));
    }
    co_await net::run_blocking([&] { d.index.set_override(key, family_arg, quant_arg, compat_arg); });
    d.invalidate_workflows();
    co_return co_await index_answer(d);
}

RouteResult set_favorite_part(net::Request& req, const Deps& d) {
    net::Validator v(req);
    const auto body = v.json_object();
    v.check();
    const auto family = text_or_empty(body, "family");
    const auto kind = text_or_empty(body, "kind");
    std::optional<std::string> name;
    // Left as nullopt when no name is given, which clears the favourite.
    if (!empty_member(body, "name")) name = text_of(body.at("name"));
    try {
        co_await net::run_blocking([&] { d.index.set_favorite_part(family, kind, name); });
    } catch (const ValueError& e) {
        throw net::HttpError::worded(BAD_FAVORITE, e.what());
    }
    d.invalidate_workflows();
    co_return co_await index_answer(d);
}

// Looks for the same content first and for the same name second. A content match returns at once,
// so duplicate and name_conflict are never both true.
RouteResult check_duplicate_model(net::Request& req, const Deps& d) {
    net::Validator v(req);
    const auto body = v.json_object();
    v.check();
    const auto name = bare_name(text_or_empty(body, "name"));
    const auto size = size_member(body);
    const auto* fp_member = body.if_contains("fingerprint");
    const auto fingerprint =
        fp_member && !fp_member->is_null() ? py_strip(text_of(*fp_member)) : std::string();
    auto kind = text_or_empty(body, "kind");
    if (kind.empty()) kind = "auto";
    JsonObject answer{{"duplicate", false}, {"name_conflict", false}, {"existing", nullptr}};
    // Content is compared only when both size and fingerprint are known; otherwise the name check
    // alone decides.
    if (size != 0 && !fingerprint.empty()) {
        auto& index = d.index;
        if (const auto found =
                co_await net::run_blocking([&] { return index.find_duplicate(size, fingerprint); })) {
            answer["duplicate"] = true;
            answer["existing"] = index.public_(*found);
            co_return net::Response::json(answer);
        }
    }
    // With auto the target folder is not known yet, so no key can be formed. For kind "vae" and
    // name "a.gguf" the key is "vae/a.gguf".
    if (!name.empty() && kind != "auto") {
        if (const auto existing = d.index.find(kind + "/" + name)) {
            answer["name_conflict"] = true;
            answer["existing"] = d.index.public_(*existing);
        }
    }
    co_return net::Response::json(answer);
}

RouteResult list_models(net::Request& req, const Deps& d) {
    const auto& folder = req.path_param("folder");
    // Checked before the engine is asked, so that an unlisted folder name never reaches it.
    if (std::find(std::begin(MODEL_FOLDERS), std::end(MODEL_FOLDERS), folder) == std::end(MODEL_FOLDERS))
        throw net::HttpError(UNKNOWN_MODEL_FOLDER);
    // Stays empty when the engine is offline or answers something other than an array; the route
    // then returns an empty list, not an error.
    JsonArray names;
    if (d.comfy.online()) {
        auto listed = co_await d.comfy.models(folder);
        if (listed.is_array()) names = std::move(listed.get_array());
    }
    if (folder == "loras") {
        JsonArray kept;
        // The name is read by text_of before the element is moved into kept; the moved-from list
        // is then replaced as a whole.
        for (auto& n : names)
            if (!catalog::is_technical_lora(text_of(n))) kept.push_back(std::move(n));
        names = std::move(kept);
    }
    co_return net::Response::json(JsonObject{{"models", std::move(names)}});
}

}  // namespace velmora::model_index::detail
