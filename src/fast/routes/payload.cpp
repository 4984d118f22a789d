/*
 * Turns the JSON text of a form's payload field into the values the idea and live-brush handlers
 * work with. Both readers parse through one helper that gives null for broken JSON, then part
 * ways: the idea reader refuses whatever is not an object, while the live reader goes on with an
 * empty one. Single members then go through small readers that put a default in place of absent or
 * false-like values.
 */
#include "fast/routes/payload.hpp"

#include "core/py.hpp"
#include "fast/routes/refusals.hpp"
#include "jobs/routes/refusals.hpp"
#include "net/http_error.hpp"

namespace velmora::fast {

namespace {

const Json* member(const JsonObject& o, std::string_view key) {
    return o.if_contains(key);
}

// str(payload.get(key) or "").
std::string text_or_empty(const JsonObject& o, std::string_view key) {
    const Json* v = member(o, key);
    // A truthy value that is not text, such as 12, becomes its text "12" instead of being refused.
    if (!v || !truthy(*v)) return "";
    return v->is_string() ? std::string(v->get_string()) : py_str(*v);
}

std::int64_t int_or(const JsonObject& o, std::string_view key, std::int64_t def) {
    const Json* v = member(o, key);
    // An explicit 0 is false-like too: a width of 0 gives 512, while -5 passes through unchanged.
    // Ranges are left to the code that uses the number.
    return v && truthy(*v) ? py_int(*v) : def;
}

double float_or(const JsonObject& o, std::string_view key, double def) {
    const Json* v = member(o, key);
    return v && truthy(*v) ? py_float(*v) : def;
}

Json parse_or_null(std::string_view text) {
    try {
        return parse(text.empty() ? std::string_view("{}") : text);
    } catch (const JsonError&) {
        return nullptr;
    }
}

}  // namespace

IdeaPayload read_idea_payload(std::string_view text) {
    const Json parsed = parse_or_null(text);
    if (!parsed.is_object()) throw net::HttpError(jobs::INVALID_PAYLOAD);
    const JsonObject& o = parsed.get_object();
    IdeaPayload p;
    try {
        const Json* prompt = member(o, "prompt");
        // Kept beside the text form because the job's values record the prompt as sent: a prompt
        // of 12 stays a number here and is "12" in p.prompt.
        p.prompt_value = prompt ? *prompt : Json(nullptr);
        p.prompt = text_or_empty(o, "prompt");
        p.negative = text_or_empty(o, "negative");
        p.width = int_or(o, "width", 512);
        p.height = int_or(o, "height", 512);
        p.count = int_or(o, "count", 4);
        const Json* denoise = member(o, "denoise");
        // Tests for null only, since 0 is a meaningful share: float_or would turn a sent 0 into
        // 0.4.
        p.denoise = denoise && !denoise->is_null() ? py_float(*denoise) : 0.4;
    } catch (const ValueError&) {
        throw net::HttpError(jobs::INVALID_PAYLOAD);
    }
    return p;
}

LivePayload read_live_payload(std::string_view text) {
    const Json parsed = parse_or_null(text);
    // Static, so that the reference below has an object to bind to for the whole call.
    static const JsonObject empty;
    const JsonObject& o = parsed.is_object() ? parsed.get_object() : empty;
    LivePayload p;
    p.prompt = text_or_empty(o, "prompt");
    p.strength = float_or(o, "strength", 0.65);
    p.seed = int_or(o, "seed", 1);
    const Json* raw = member(o, "raw");
    if (raw && raw->is_object()) {
        const JsonObject& r = raw->get_object();
        const auto size = [&](std::string_view key) -> std::int64_t {
            const Json* v = member(r, key);
            if (!v) throw net::HttpError(BAD_RAW_IMAGE, {"missing '" + std::string(key) + "'"});
            try {
                return py_int(*v);
            } catch (const ValueError& e) {
                throw net::HttpError(BAD_RAW_IMAGE, {e.what()});
            }
        };
        // Braces evaluate from left to right, so when several sizes are missing the answer names
        // the first of w, h, mw, mh.
        p.raw = RawSizes{size("w"), size("h"), size("mw"), size("mh")};
    }
    return p;
}

}  // namespace velmora::fast
