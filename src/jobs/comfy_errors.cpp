/*
 * Turns the engine's error data into text for people: a one-line summary of a refused workflow's
 * node errors, and a several-line report of a failure during execution. Both read loosely shaped
 * JSON, taking a missing or mistyped part as empty instead of failing. Two small helpers word run
 * numbers and Russian counts for messages.
 */
#include "jobs/comfy_errors.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

#include <vector>

namespace velmora::jobs {

namespace {

// Together they hold a summary to at most six parts.
constexpr std::size_t MAX_NODES = 3;
constexpr std::size_t MAX_ERRORS_PER_NODE = 2;

// The value's plain textual form ("" for a missing value).
std::string text_of(const Json* v) {
    if (!v) return "";
    return v->is_string() ? std::string(v->get_string()) : py_str(*v);
}

// The member's text, "" when it is missing, none or empty.
std::string member_text(const JsonObject& obj, std::string_view key) {
    const Json* v = obj.if_contains(key);
    return v && truthy(*v) ? text_of(v) : "";
}

}  // namespace

// Gives parts like "Sampler: Bad value (steps)" joined by "; ". The error's own message is used
// when the details aren't an object, are empty or yield no part.
std::string format_comfy_error(const comfy::ComfyError& e, const std::map<std::string, std::string>& titles) {
    const JsonObject* details = e.details().if_object();
    if (!details || details->empty()) return e.message();
    static const JsonObject empty;
    std::vector<std::string> parts;
    std::size_t nodes = 0;
    for (const auto& [key, value] : *details) {
        // Counts nodes before looking at their errors, so one without an error list still uses up
        // a place.
        if (nodes++ == MAX_NODES) break;
        const std::string node_id(key);
        const JsonObject& entry = value.is_object() ? value.get_object() : empty;
        std::string title;
        // The caller's title wins, then the node's class, then its bare id.
        if (const auto t = titles.find(node_id); t != titles.end())
            title = t->second;
        else if (const Json* cls = entry.if_contains("class_type"))
            title = text_of(cls);
        else
            title = node_id;
        const Json* errors = entry.if_contains("errors");
        if (!errors || !errors->is_array()) continue;
        std::size_t taken = 0;
        for (const Json& item : errors->get_array()) {
            if (taken++ == MAX_ERRORS_PER_NODE) break;
            const JsonObject& fields = item.is_object() ? item.get_object() : empty;
            const std::string message = text_of(fields.if_contains("message"));
            const std::string extra = text_of(fields.if_contains("details"));
            std::string part = title + ": " + message;
            if (!extra.empty()) part += " (" + extra + ")";
            parts.push_back(std::move(part));
        }
    }
    return parts.empty() ? e.message() : join(parts, "; ");
}

std::string _error_report(const Job& job, const Json& data) {
    static const JsonObject empty;
    const JsonObject& d = data.is_object() ? data.get_object() : empty;
    const Json* node_id = d.if_contains("node_id");
    std::vector<std::string> lines;
    lines.push_back("Workflow: " + (job.workflow_name.empty() ? job.workflow_id : job.workflow_name));
    // The strip removes the space left when the node type is missing; a missing id reads "None".
    lines.push_back(py_rstrip("Node: " + (node_id ? text_of(node_id) : "None") + " " + member_text(d, "node_type")));
    lines.push_back(py_rstrip("Exception: " + member_text(d, "exception_type")));
    lines.push_back("Message: " + py_strip(member_text(d, "exception_message")));
    if (const Json* tb = d.if_contains("traceback"); tb && tb->is_array() && !tb->get_array().empty()) {
        std::string joined;
        // Joined without a separator, as traceback entries bring their own line breaks; the strip
        // below drops the trailing one.
        for (const Json& line : tb->get_array()) joined += text_of(&line);
        lines.emplace_back();
        lines.emplace_back("Traceback:");
        lines.push_back(py_rstrip(joined));
    }
    return join(lines, "\n");
}

// The index counts from 0: index 1 of 4 runs gives " (2/4)". The leading space lets callers append
// it directly to a name.
std::string _nth(const Job& job, const Run& run) {
    if (job.runs.size() <= 1) return "";
    return " (" + std::to_string(run.index + 1) + "/" + std::to_string(job.runs.size()) + ")";
}

// Picks the Russian form by the last digit (`tens`) and the last two (`hundreds`): 1 and 21 take
// `one`, 3 and 22 take `few`, while 0, 5, 11 and 112 take `many`, since 11 to 14 are exceptions.
std::string_view _plural(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many) {
    const std::uint64_t tens = n % 10, hundreds = n % 100;
    if (tens == 1 && hundreds != 11) return one;
    if (tens >= 2 && tens <= 4 && (hundreds < 12 || hundreds > 14)) return few;
    return many;
}

}  // namespace velmora::jobs
