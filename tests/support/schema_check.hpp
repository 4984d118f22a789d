// Checks JSON values against the part of JSON Schema the server's own
// descriptions use (type, properties, required, items, enum, const, anyOf,
// additionalProperties, pattern), and events against the messages an AsyncAPI
// document says the server sends. A keyword outside that part is reported as
// a problem itself, so a schema the check cannot read never passes unseen.
#pragma once

#include "core/json.hpp"
#include "core/regex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

namespace detail {

// Walks a schema's keywords against a value and gathers each mismatch as text, going down into
// members, elements and alternatives, so one call can report several faults. schema_problems does
// the walk, with has_type judging type names and annotations listing what to skip. is_sent_message
// builds on it: it goes through the document's "send" operations, reaches each message and payload
// with resolve_ref, picks the message by the event's type and then checks the whole event.
// resolve_ref hands back pointers into the caller's JSON, so that must outlive the result.
inline bool has_type(const Json& value, std::string_view type) {
    if (type == "null") return value.is_null();
    if (type == "boolean") return value.is_bool();
    if (type == "string") return value.is_string();
    if (type == "array") return value.is_array();
    if (type == "object") return value.is_object();
    // A number held as a double is not an integer, even when whole: 2.0 fails "integer" and passes
    // "number".
    if (type == "integer") return value.is_int64() || value.is_uint64();
    if (type == "number") return value.is_number();
    // An unknown type name fits no value, so a misspelt type in a schema shows up as a mismatch.
    return false;
}

// Keywords that describe a value without limiting it. A word added here is no longer checked at
// all: with "format" in the set, a string passes whatever format its schema names.
inline const std::set<std::string_view>& annotations() {
    static const std::set<std::string_view> words{"description", "title", "default", "format", "examples"};
    return words;
}

}  // namespace detail

// What is wrong with `value` under `schema`, each as "where: what"; empty
// when it matches.
inline std::vector<std::string> schema_problems(const Json& schema, const Json& value,
                                                const std::string& where = "$") {
    std::vector<std::string> out;
    const auto fail = [&](const std::string& what) { out.push_back(where + ": " + what); };
    const JsonObject* s = schema.if_object();
    // A boolean is a whole schema: true accepts any value, false accepts none.
    // "additionalProperties": false depends on this, as its argument is passed down as a schema of
    // its own.
    if (!s) {
        if (!schema.is_bool())
            fail("a schema must be an object or a boolean");
        else if (!schema.get_bool())
            fail("nothing is allowed here");
        return out;
    }
    // Keywords are judged independently and a mismatch does not stop the walk, so one bad value
    // may be reported under both type and enum. Keywords meant for one kind of value (pattern,
    // required, properties, items) pass over other kinds and leave it to type to refuse them.
    for (const auto& [keyword, arg] : *s) {
        if (detail::annotations().contains(keyword)) continue;
        if (keyword == "type") {
            // The argument is one name or a list, and fitting one name is enough: ["string",
            // "null"] accepts null. If no name is found the list stays empty, none_of is true for
            // it, and the value is refused.
            std::vector<std::string_view> types;
            if (arg.is_string()) types.push_back(arg.get_string());
            if (const JsonArray* list = arg.if_array())
                for (const Json& t : *list)
                    if (t.is_string()) types.push_back(t.get_string());
            if (std::none_of(types.begin(), types.end(), [&](auto t) { return detail::has_type(value, t); }))
                fail("expected type " + dumps_compact(arg) + ", got " + dumps_compact(value));
        } else if (keyword == "const") {
            if (value != arg) fail("expected " + dumps_compact(arg) + ", got " + dumps_compact(value));
        } else if (keyword == "enum") {
            const JsonArray& list = arg.as_array();
            if (std::find(list.begin(), list.end(), value) == list.end())
                fail(dumps_compact(value) + " is not one of " + dumps_compact(arg));
        } else if (keyword == "pattern") {
            // Found anywhere in the text, as JSON Schema's patterns are.
            if (const JsonString* text = value.if_string();
                text && !Regex(arg.as_string()).found(std::string_view(*text)))
                fail(dumps_compact(value) + " does not match " + dumps_compact(arg));
        } else if (keyword == "anyOf") {
            const JsonArray& list = arg.as_array();
            // Only emptiness counts here. The problems found under each alternative are dropped
            // and a single line stands for them.
            if (std::none_of(list.begin(), list.end(),
                             [&](const Json& alt) { return schema_problems(alt, value, where).empty(); }))
                fail(dumps_compact(value) + " matches none of the alternatives");
        } else if (keyword == "required") {
            if (const JsonObject* o = value.if_object())
                for (const Json& name : arg.as_array())
                    if (!o->contains(name.as_string()))
                        fail("missing member \"" + std::string(name.as_string()) + "\"");
        } else if (keyword == "properties") {
            // A declared member that is absent is no problem here; only "required" reports it.
            if (const JsonObject* o = value.if_object())
                for (const auto& [name, sub] : arg.as_object())
                    if (const Json* member = o->if_contains(name)) {
                        auto more = schema_problems(sub, *member, where + "." + std::string(name));
                        out.insert(out.end(), more.begin(), more.end());
                    }
        } else if (keyword == "additionalProperties") {
            // Looks up the sibling "properties" directly, so the order of keywords does not
            // matter. Members declared there are left to that branch. With only "a" declared and
            // false as the argument, {"a": 1, "b": 2} yields "$.b: nothing is allowed here".
            const JsonObject* declared =
                s->contains("properties") ? s->at("properties").if_object() : nullptr;
            if (const JsonObject* o = value.if_object())
                for (const auto& [name, member] : *o) {
                    if (declared && declared->contains(name)) continue;
                    auto more = schema_problems(arg, member, where + "." + std::string(name));
                    out.insert(out.end(), more.begin(), more.end());
                }
        } else if (keyword == "items") {
            if (const JsonArray* a = value.if_array())
                for (std::size_t i = 0; i < a->size(); ++i) {
                    auto more = schema_problems(arg, (*a)[i], where + "[" + std::to_string(i) + "]");
                    out.insert(out.end(), more.begin(), more.end());
                }
        } else {
            // "$ref" ends up here too: this function follows no references, so a schema must be
            // resolved before it is passed in.
            fail("the check does not know the keyword \"" + std::string(keyword) + "\"");
        }
    }
    return out;
}

// The value a local reference ("#/components/messages/hello") names in
// `document`, following references on the way; null when there is none.
inline const Json* resolve_ref(const Json& document, const Json& node) {
    const Json* at = &node;
    // The bound ends circular references. Seven references in a row can be followed; a chain of
    // eight gives null.
    for (int hops = 0; hops < 8; ++hops) {
        const JsonObject* o = at->if_object();
        const Json* ref = o ? o->if_contains("$ref") : nullptr;
        if (!ref) return at;
        std::string_view path = ref->as_string();
        if (!path.starts_with("#/")) return nullptr;
        path.remove_prefix(2);
        at = &document;
        // Takes one name per round: "components/messages/hello" steps into components, then
        // messages, then hello. A missing name, or a step into something that is not an object,
        // sets the pointer to null and stops the walk.
        while (at && !path.empty()) {
            const auto slash = path.find('/');
            const std::string_view part = path.substr(0, slash);
            const JsonObject* step = at->if_object();
            at = step ? step->if_contains(part) : nullptr;
            path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        }
        if (!at) return nullptr;
    }
    return nullptr;
}

// Whether `event` is one of the messages that the "send" operations of the
// AsyncAPI `document` list, with a payload that matches its schema.
inline ::testing::AssertionResult is_sent_message(const Json& document, const Json& event) {
    const JsonObject* e = event.if_object();
    const Json* type = e ? e->if_contains("type") : nullptr;
    if (!type) return ::testing::AssertionFailure() << "not an event: " << dumps_compact(event);
    for (const auto& [name, op] : document.at("operations").as_object()) {
        if (op.at("action") != "send") continue;
        for (const Json& ref : op.at("messages").as_array()) {
            const Json* message = resolve_ref(document, ref);
            if (!message)
                return ::testing::AssertionFailure() << "operation " << name << " has a broken reference";
            const Json* payload = resolve_ref(document, message->at("payload"));
            // The payload's schema for "type" selects the message; one that refuses this type is
            // passed over, as is a payload that does not resolve.
            if (!payload || schema_problems(payload->at("properties").at("type"), *type).size()) continue;
            // The first message that accepts the type decides the result: its problems are
            // reported and later messages are not tried.
            const auto problems = schema_problems(*payload, event);
            if (problems.empty()) return ::testing::AssertionSuccess();
            auto failure = ::testing::AssertionFailure();
            failure << "event " << dumps_compact(*type) << " does not match its message:";
            for (const auto& p : problems) failure << "\n  " << p;
            return failure;
        }
    }
    return ::testing::AssertionFailure() << "no message of type " << dumps_compact(*type) << " is sent";
}

}  // namespace velmora::test
