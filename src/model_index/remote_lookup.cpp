/*
 * Looks a model file up in two steps and folds either answer into one fixed set of keys. The first
 * request asks the model site by SHA-256, and a 200 answer that can be read ends the lookup there.
 * Any other outcome leads to a name search on the hub, whose query is cut from the file name.
 * Helpers that read an answer throw on an unexpected shape, and the try block around each step
 * turns that into a debug line and a move to what comes next. No state is kept between lookups.
 */
#include "model_index/remote_lookup.hpp"

#include "catalog/families.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "model_index/index_log.hpp"
#include "model_index/json_text.hpp"
#include "net/url_codec.hpp"

#include <algorithm>
#include <chrono>

namespace velmora::model_index {

namespace {

constexpr std::chrono::seconds LOOKUP_TIMEOUT{20};
constexpr const char* USER_AGENT = "VelmoraStudio/1.0";
constexpr std::size_t MAX_TRIGGERS = 12;
constexpr std::size_t MAX_DESCRIPTION = 500;

// Every outcome is built here, so callers find the same nine keys whether or not anything was
// found. Unknown source, family and preview are null; unknown texts are empty.
JsonObject result(bool found, Json source, std::string title, std::string base_model, Json family,
                  JsonArray triggers, std::string description, Json preview_url, JsonObject recommended) {
    return JsonObject{{"found", found},
                      {"source", std::move(source)},
                      {"title", std::move(title)},
                      {"base_model", std::move(base_model)},
                      {"family", std::move(family)},
                      {"triggers", std::move(triggers)},
                      {"description", std::move(description)},
                      {"preview_url", std::move(preview_url)},
                      {"recommended", std::move(recommended)}};
}

JsonObject not_found() { return result(false, nullptr, "", "", nullptr, {}, "", nullptr, {}); }

Json family_json(std::string_view text) {
    const auto f = catalog::family_from_text(text);
    return f ? Json(*f) : Json(nullptr);
}

// Treats a missing key and a falsy value alike: both give nullptr, so callers need one test before
// they use the value.
const Json* member(const JsonObject& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v && truthy(*v) ? v : nullptr;
}

// A name member: none, or text (anything else makes the step fail).
std::string name_of(const JsonObject& o) {
    const auto* v = member(o, "name");
    if (!v) return "";
    if (!v->is_string()) throw ValueError("name is not text");
    return std::string(v->get_string());
}

// The first image that yields at least one setting wins; settings of several images are not
// merged. Entries that are no object or lack a meta object are passed over.
JsonObject recommended_of(const JsonArray& images) {
    for (const auto& img : images) {
        if (!img.is_object()) continue;
        const auto* meta = img.get_object().if_contains("meta");
        if (!meta || !meta->is_object()) continue;
        const auto& m = meta->get_object();
        JsonObject rec;
        if (const auto* s = member(m, "steps")) rec["steps"] = py_int(*s);
        if (const auto* c = member(m, "cfgScale")) rec["cfg"] = py_float(*c);
        // Tested by hand rather than through member: only null and empty text are left out, so
        // another falsy value would still be kept as text.
        if (const auto* s = m.if_contains("sampler"); s && !s->is_null() && !(s->is_string() && s->get_string().empty()))
            rec["sampler"] = text_of(*s);
        if (!rec.empty()) return rec;
    }
    return {};
}

// Throws when a member has the wrong type, for example a model that is no object. The caller's try
// block catches that and goes on to the hub.
JsonObject civitai_result(const Json& answer) {
    const auto& data = answer.as_object();
    JsonObject model_info;
    if (const auto* m = member(data, "model")) model_info = m->as_object();
    std::string title;
    // Joins the model's name and the version's name: "Foo" and "v2" give "Foo · v2", while one
    // name alone gets no separator.
    for (const auto& part : {name_of(model_info), name_of(data)}) {
        if (part.empty()) continue;
        title += (title.empty() ? "" : " · ") + part;
    }
    const auto* bm = member(data, "baseModel");
    const auto base_model = bm ? text_of(*bm) : std::string();
    JsonArray triggers;
    if (const auto* words = member(data, "trainedWords"))
        for (const auto& w : words->as_array()) {
            // The limit counts kept words, as blank ones are skipped without using up a place.
            if (triggers.size() == MAX_TRIGGERS) break;
            auto t = py_strip(text_of(w));
            if (!t.empty()) triggers.emplace_back(std::move(t));
        }
    // The version's own description comes first; the model's is used only when that one is missing
    // or empty.
    const auto* desc = member(data, "description");
    if (!desc) desc = member(model_info, "description");
    JsonArray images;
    if (const auto* i = member(data, "images")) images = i->as_array();
    Json preview = nullptr;
    // Only the first image can give the preview. If it has no url the preview stays null, even
    // when later images have one.
    if (!images.empty() && images.front().is_object())
        if (const auto* u = images.front().get_object().if_contains("url")) preview = *u;
    auto rec = recommended_of(images);
    return result(true, "Civitai", std::move(title), base_model, family_json(base_model), std::move(triggers),
                  _strip_html(desc ? text_of(*desc) : std::string()), std::move(preview), std::move(rec));
}

// Turns a file name into search words by dropping folders, the extension and one trailing format
// marker. "loras\flux_dev-fp8.safetensors" becomes "flux_dev-fp8", then "flux_dev", then "flux
// dev". The marker must reach the end of the name, so "a_fp8_scaled" loses only "_scaled", while
// the q form takes the rest with it: "a-Q4_K_M" gives "a".
std::string hub_query(const std::string& filename) {
    static const Regex MARKER(R"([_-]+(fp8|bf16|fp16|int8|gguf|q\d+.*|convrot|scaled)$)", Regex::IGNORECASE);
    std::string name = filename;
    std::replace(name.begin(), name.end(), '\\', '/');
    name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    // A dot in first place is not taken for the start of an extension, so such a name is not cut
    // to nothing.
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    auto q = MARKER.sub("", name, 1);
    std::replace(q.begin(), q.end(), '_', ' ');
    return py_strip(q);
}

}  // namespace

std::string _strip_html(std::string_view text) {
    static const Regex TAG("<[^>]+>");
    static const Regex SPACE(R"(\s+)");
    // Tags turn into a blank, not into nothing, so "<p>a</p><p>b</p>" gives "a b" and not "ab".
    // The cut comes last and counts code points, which keeps multi-byte characters whole.
    auto s = py_strip(SPACE.sub(" ", TAG.sub(" ", text)));
    return cp_prefix(s, MAX_DESCRIPTION);
}

boost::asio::awaitable<JsonObject> lookup_remote_metadata(net::HttpClient& http, const LookupSites& sites, std::string sha256,
                                                   std::string filename, std::optional<std::string> civitai_token) {
    const auto& log = index_log();
    try {
        net::HttpRequest req;
        req.url = sites.civitai + "/api/v1/model-versions/by-hash/" + sha256;
        req.user_agent = USER_AGENT;
        if (civitai_token && !civitai_token->empty()) req.headers.emplace_back("Authorization", "Bearer " + *civitai_token);
        req.total_timeout = LOOKUP_TIMEOUT;
        const auto res = co_await http.request(std::move(req));
        // Parsing stays inside the try block, so a malformed 200 answer also leads to the hub.
        // Other statuses fall through without a log line.
        if (res.status == 200) co_return civitai_result(parse(res.body));
    } catch (const std::exception& e) {
        log.debug(std::string("Civitai lookup failed: ") + e.what());
    }
    // The hub step stands after the try block because co_await is not allowed in a catch handler,
    // and because a plain non-200 status has to arrive here too.
    const auto query = hub_query(filename);
    if (query.empty()) co_return not_found();
    try {
        net::HttpRequest req;
        req.url = sites.hub + "/api/models?search=" + net::quote(query, "") + "&limit=3";
        req.user_agent = USER_AGENT;
        req.total_timeout = LOOKUP_TIMEOUT;
        const auto res = co_await http.request(std::move(req));
        if (res.status != 200) co_return not_found();
        const auto rows = parse(res.body);
        if (!rows.is_array() || rows.as_array().empty()) co_return not_found();
        // Only the first row is used, whatever else the search returned.
        const auto& first = rows.as_array().front();
        const auto& row = first.as_object();
        const auto* id = member(row, "id");
        const auto repo = id ? text_of(*id) : std::string();
        // The repository id and its tags are joined by blanks into one text, from which the family
        // is read; base_model stays empty for hub results.
        std::string hint = repo;
        if (const auto* tags = member(row, "tags"))
            for (const auto& t : tags->as_array()) hint += " " + text_of(t);
        co_return result(true, "Hugging Face", repo, "", family_json(hint), {},
                         "Репозиторий Hugging Face: " + sites.hub + "/" + repo, nullptr, {});
    } catch (const std::exception& e) {
        log.debug(std::string("HF lookup failed: ") + e.what());
    }
    co_return not_found();
}

}  // namespace velmora::model_index
