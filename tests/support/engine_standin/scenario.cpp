#include "support/engine_standin/scenario.hpp"

#include "core/py.hpp"

#include <fstream>
#include <sstream>

namespace velmora::standin {

namespace {

// Zero is accepted, negative numbers are not. The value passes through a double duration so that a
// fraction such as 0.25 is not lost before the conversion to net::Duration.
net::Duration seconds(const Json& v, std::string_view key) {
    const auto s = as_double(v);
    if (!s || *s < 0) throw ScenarioError("\"" + std::string(key) + "\" must be a number of seconds");
    return std::chrono::duration_cast<net::Duration>(std::chrono::duration<double>(*s));
}

// Returns a reference into v, so v must outlive its use. The key serves only to name the member in
// the error.
const JsonObject& object(const Json& v, std::string_view key) {
    if (!v.is_object()) throw ScenarioError("\"" + std::string(key) + "\" must be an object");
    return v.get_object();
}

const JsonArray& array(const Json& v, std::string_view key) {
    if (!v.is_array()) throw ScenarioError("\"" + std::string(key) + "\" must be a list");
    return v.get_array();
}

bool flag(const Json& v, std::string_view key) {
    if (!v.is_bool()) throw ScenarioError("\"" + std::string(key) + "\" must be true or false");
    return v.get_bool();
}

DumpOptions indented() {
    DumpOptions opts;
    opts.indent = 2;
    return opts;
}

Previews previews_of(const Json& v) {
    const std::string s = v.is_string() ? std::string(v.get_string()) : "";
    if (s == "as_asked") return Previews::as_asked;
    if (s == "off") return Previews::off;
    if (s == "plain") return Previews::plain;
    if (s == "with_metadata") return Previews::with_metadata;
    throw ScenarioError("\"previews\" must be as_asked, off, plain or with_metadata");
}

}  // namespace

Script load_scenario(const Json& scenario) {
    Script s = Script::defaults();
    const JsonObject& top = object(scenario, "scenario");
    // Models come before the loop because they rebuild the whole catalogue. Handled in member
    // order, a "models" after "catalogue" would wipe out the entries just added or removed.
    if (const Json* models = top.if_contains("models")) {
        s.models = object(*models, "models");
        s.catalogue = default_catalogue(s.models);
    }
    for (const auto& [key_, value] : top) {
        const std::string key(key_);
        // Already applied above; without this skip it would end in the unknown member error.
        if (key == "models") continue;
        if (key == "steps") {
            // The type is tested before the value is read, and the range before the narrowing to
            // int. So 10000 passes, while 10001, -1 and 2.5 throw.
            if (!value.is_int64() || value.get_int64() < 0 || value.get_int64() > 10000)
                throw ScenarioError("\"steps\" must be an integer from 0 to 10000");
            s.steps = int(value.get_int64());
        } else if (key == "step_delay") {
            s.step_delay = seconds(value, key);
        } else if (key == "prompt_answer_delay") {
            s.prompt_answer_delay = seconds(value, key);
        } else if (key == "answer_delays") {
            // Merges into the default delays: routes not named here keep theirs. An error names
            // "answer_delays", not the route inside it.
            for (const auto& [k, v] : object(value, key)) s.answer_delays[std::string(k)] = seconds(v, key);
        } else if (key == "finish_before_answer") {
            s.finish_before_answer = flag(value, key);
        } else if (key == "all_cached") {
            s.all_cached = flag(value, key);
        } else if (key == "velmora_nodes") {
            s.velmora_nodes = flag(value, key);
        } else if (key == "gguf_nodes") {
            s.gguf_nodes = flag(value, key);
        } else if (key == "texts") {
            if (!value.is_array()) throw ScenarioError("\"texts\" must be a list");
            s.texts = value.get_array();
        } else if (key == "previews") {
            s.previews = previews_of(value);
        } else if (key == "failure") {
            const JsonObject& f = object(value, key);
            ExecutionFailure failure;
            failure.node = get_str(f, "node");
            // The failure's own default is passed as the fallback, so an absent member leaves it
            // unchanged.
            failure.exception_message = get_str(f, "exception_message", failure.exception_message);
            failure.exception_type = get_str(f, "exception_type", failure.exception_type);
            s.failure = failure;
        } else if (key == "system") {
            for (const auto& [k, v] : object(value, key)) s.system[k] = v;
        } else if (key == "devices") {
            // Replaces the default list as a whole, unlike "system" above, which is merged member
            // by member.
            s.devices = array(value, key);
        } else if (key == "folder_paths") {
            s.folder_paths = object(value, key);
        } else if (key == "embeddings") {
            s.embeddings = array(value, key);
        } else if (key == "catalogue") {
            // A class given as null is removed, as an engine without it.
            for (const auto& [k, v] : object(value, key)) {
                if (v.is_null())
                    erase_key(s.catalogue, k);
                else
                    s.catalogue[k] = v;
            }
        } else if (key == "answers") {
            for (const auto& a : array(value, key)) {
                const JsonObject& o = object(a, key);
                CannedAnswer answer;
                answer.status = int(get_int(o, "status", 200));
                const Json* body = o.if_contains("body");
                // A string body is sent without JSON quotes; an object or number is serialised.
                answer.body = !body ? "" : body->is_string() ? std::string(body->get_string()) : dumps(*body);
                s.answers.emplace_back(get_str(o, "method", "GET"), get_str(o, "path"), std::move(answer));
            }
        } else if (key == "userdata") {
            // Strings are serialised too, so here they keep their quotes, unlike an answer's body.
            for (const auto& [k, v] : object(value, key)) s.userdata[std::string(k)] = dumps(v, indented());
        } else {
            // Rejecting unknown names keeps a misspelt member from silently leaving a default in
            // place.
            throw ScenarioError("unknown scenario member \"" + key + "\"");
        }
    }
    return s;
}

Script load_scenario_file(const std::filesystem::path& path) {
    // Binary mode hands the parser the file's bytes without newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScenarioError("cannot read the scenario file " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    try {
        // Only parse errors are reworded below; a ScenarioError from load_scenario passes through
        // with its own message.
        return load_scenario(parse(text.str()));
    } catch (const JsonError& e) {
        throw ScenarioError("the scenario file " + path.string() + " is not JSON: " + e.what());
    }
}

}  // namespace velmora::standin
