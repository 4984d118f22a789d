// Style phrases of style-reference pictures: a short phrase per picture from
// the local model, cached by the picture's content, and their blending into
// the prompt of a generation. Both fail soft: generation never fails here.
#include "prompt/prompt.hpp"
#include "prompt/text_graph.hpp"

#include "comfy/client/client.hpp"
#include "core/file_digest.hpp"
#include "core/log.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "workflows/apply/apply.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <list>
#include <unordered_map>

namespace velmora::prompt {

namespace {

constexpr std::size_t _STYLE_DESC_CACHE_MAX = 32;
constexpr std::size_t PHRASE_MAX = 160;  // code points
// References weighing less are left out of the prompt altogether.
constexpr double MIN_WEIGHT = 0.15;
// From this weight on the style is stated outright; between the two limits it is worded as
// "subtle".
constexpr double FULL_WEIGHT = 0.45;

// Picture key -> phrase, least recently used first. Loop-only.
class StyleCache {
public:
    std::optional<std::string> get(const std::string& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        // A hit moves the entry to the most recent end. Splicing relinks the node without
        // invalidating iterators, so the one stored in `index_` stays right.
        order_.splice(order_.end(), order_, it->second);
        return it->second->second;
    }
    void put(const std::string& key, std::string phrase) {
        // An existing entry is removed first, so each key has one list node and a rewritten phrase
        // counts as the most recent.
        if (const auto it = index_.find(key); it != index_.end()) {
            order_.erase(it->second);
            index_.erase(it);
        }
        order_.emplace_back(key, std::move(phrase));
        index_[key] = std::prev(order_.end());
        while (order_.size() > _STYLE_DESC_CACHE_MAX) {
            // The index entry goes first, because its key is read from the list node that the next
            // line destroys.
            index_.erase(order_.front().first);
            order_.pop_front();
        }
    }
    void clear() {
        order_.clear();
        index_.clear();
    }

private:
    using Entries = std::list<std::pair<std::string, std::string>>;
    Entries order_;
    // Holds iterators into `order_`, so every insertion or removal has to touch both containers.
    std::unordered_map<std::string, Entries::iterator> index_;
};

StyleCache& _STYLE_DESC_CACHE() {
    static StyleCache cache;
    return cache;
}

// The phrase is placed inside a longer prompt, where a closing full stop would break the sentence.
std::string without_final_stops(std::string s) {
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// The model's phrase made one clean line of at most 160 code points, cut at
// a comma where it can be.
std::string clean_phrase(const std::string& answer) {
    // Models often quote their answer: "Ink wash." in double quotes loses the quotes here and the
    // full stop on the next line, leaving Ink wash.
    std::string s = py_strip_chars(py_strip_chars(py_strip(answer), "\""), "'");
    s = apply::sanitize_prompt_text(py_strip(without_final_stops(std::move(s))));
    if (cp_len(s) <= PHRASE_MAX) return s;
    const std::string head = cp_prefix(s, PHRASE_MAX);
    // Cutting at the last comma within the limit drops a half-finished item instead of splitting a
    // word. Searching by byte is fine in UTF-8, where a comma byte is never part of another
    // character.
    const auto comma = head.rfind(',');
    std::string cut = comma == std::string::npos ? std::string() : py_strip(head.substr(0, comma));
    // With no comma, or nothing but blanks before it, the phrase is cut hard at the limit.
    return cut.empty() ? py_strip(head) : cut;
}

}  // namespace

void clear_style_cache() {
    _STYLE_DESC_CACHE().clear();
}

// Returns an empty string whenever no phrase can be had, so callers need no error handling except
// for cancellation, which is passed on.
boost::asio::awaitable<std::string> _describe_style_ref(const PromptDeps& deps, std::string raw_bytes,
                                                        std::string uploaded_name,
                                                        const catalog::NameSet* node_types) {
    if (raw_bytes.empty() || uploaded_name.empty()) co_return std::string();
    // The key depends on the bytes alone, so the same picture uploaded under another name reuses
    // its phrase.
    const std::string key = sha256_hex(raw_bytes).substr(0, 24);
    // Looked up before any readiness check, so a known picture gets its phrase even while the
    // engine is offline.
    if (auto hit = _STYLE_DESC_CACHE().get(key)) co_return std::move(*hit);
    // A null set means the caller has no node list; the check is then left to the readiness record
    // below.
    if (node_types && !node_types->contains("TextGenerate")) co_return std::string();
    std::string failure;
    try {
        const JsonObject record = co_await _local_vl(deps);
        if (!record_flag(record, "online") || !record_flag(record, "ready") ||
            !record_flag(record, "nodes_ok"))
            co_return std::string();
        TextGraphSpec spec;
        spec.te = py_str(record.at("te"));
        spec.instruction = _STYLE_DESC_TEMPLATE;
        spec.prompt = "Describe only the artistic style in a short phrase.";
        spec.max_length = 48;
        spec.image = uploaded_name;
        const JsonObject hist = co_await deps.comfy.run(build_text_graph(spec), deps.limits.style);
        std::string phrase = clean_phrase(first_text(hist));
        // Empty phrases are not stored, so the next call for this picture asks the model again.
        if (!phrase.empty()) _STYLE_DESC_CACHE().put(key, phrase);
        co_return phrase;
    } catch (const boost::system::system_error& e) {
        // The caller was cancelled: that is no failure of the description.
        if (e.code() == boost::asio::error::operation_aborted) throw;
        failure = e.what();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Reached only from the two handlers that fill `failure`; a model that is not ready returns
    // earlier without a warning.
    get_logger("velmora").warning("Style ref caption skipped: " + failure);
    co_return std::string();
}

// Blends the phrases in the order given. The strongest weight among them sets the wording for the
// whole group, not for each phrase.
std::string _mix_style_prompt(std::string_view prompt, const StylePairs& style_descs) {
    std::vector<std::string> phrases;
    std::vector<std::string> seen;  // lower-case forms of the phrases taken
    double strongest = 0.0;
    bool any = false;
    for (const auto& [text, weight] : style_descs) {
        // Written as a negated comparison so that a NaN weight is skipped too.
        if (py_strip(text).empty() || !(weight >= MIN_WEIGHT)) continue;
        std::string phrase = without_final_stops(py_strip(text));
        // Updated before the duplicate check, so a repeated phrase with a higher weight still
        // strengthens the wording although its text is added once.
        strongest = any ? std::max(strongest, weight) : weight;
        any = true;
        std::string lower = py_lower(phrase);
        if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
        seen.push_back(std::move(lower));
        phrases.push_back(std::move(phrase));
    }
    // With nothing to blend, the prompt goes back exactly as given, without the clean-up applied
    // below.
    if (!any) return std::string(prompt);
    const std::string combined = join(phrases, ", ");
    const std::string base = apply::sanitize_prompt_text(prompt);
    if (base.empty()) return combined;
    // Avoids doubling the word: "a wolf" with "gothic style" at 0.6 gives "a wolf, gothic style",
    // while "ink wash" gives "a wolf, in ink wash style".
    const bool names_style = py_lower(combined).find("style") != std::string::npos;
    if (strongest >= FULL_WEIGHT)
        return names_style ? base + ", " + combined : base + ", in " + combined + " style";
    // At 0.3 the same "ink wash" gives "a wolf, with subtle ink wash style".
    return names_style ? base + ", subtle " + combined : base + ", with subtle " + combined + " style";
}

}  // namespace velmora::prompt
