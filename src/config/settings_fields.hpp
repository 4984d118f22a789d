// The fields of Settings, each written once in one table: its name, its
// member and default, whether a patch may change it, the variable that
// overrides it, how the web UI's view shows it and what a patch may hold for
// it. The record's defaults, loading, patching, settings.json, public_(), the
// environment overrides and the patch schema all walk this table.
#pragma once

#include "config/settings.hpp"
#include "core/json.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::config::detail {

// A member of the record with its default.
template <class T>
struct Slot {
    T Settings::*member;
    T default_value;
};
using Text = Slot<std::string>;
using Number = Slot<int>;
using Switch = Slot<bool>;
using Texts = Slot<std::vector<std::string>>;

// A field's value, of one of the members' types.
using Value = std::variant<std::string, int, bool, std::vector<std::string>>;

enum class Kind {
    fixed,     // read from the file and the environment, never patched or written
    editable,  // a patch may change it; written to settings.json
    token,     // editable, stored protected, shown only as whether it is set
};

// Where public_() shows a field (place 0: not at all) and how: its value,
// "has_<name>" telling whether it is set, or the effective engine folder.
struct Shown {
    enum Form { value, whether_set, engine_folder };
    int place = 0;
    Form form = value;
};

struct Field {
    std::string_view name;
    std::variant<Text, Number, Switch, Texts> slot;
    Kind kind = Kind::fixed;
    // The environment variable that overrides the field at loading.
    const char* env = nullptr;
    Shown shown = {};
    // A JSON null stands for the empty text (the default folder).
    bool null_is_empty = false;
    // A text from a fixed set, read through `normalize` (strict for a patch).
    std::span<const std::string_view> choices = {};
    std::string (*normalize)(const Json& value, bool strict) = nullptr;
};

// The fields in the record's order, which is also settings.json's.
std::span<const Field> fields();
const Field* find_field(std::string_view name);
// The fields public_() shows, in its order, and the name each is shown under.
std::span<const Field* const> shown_fields();
std::string shown_name(const Field& f);

// How the field's JSON type is named in messages.
std::string_view type_name(const Field& f);
// The field's value from JSON of the field's own type; nullopt for any other
// type.
std::optional<Value> from_json(const Field& f, const Json& v);
void assign(Settings& s, const Field& f, Value value);
Json to_json(const Settings& s, const Field& f);
// The field's value from the text of its environment variable, which is set;
// nullopt when that text leaves the field as it is.
std::optional<Value> from_env(const Field& f, std::string_view raw);

}  // namespace velmora::config::detail
