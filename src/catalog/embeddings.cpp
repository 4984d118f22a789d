/*
 * Holds the table of downloadable embeddings and turns a user's choice into prompt text.
 * embedding_negative maps chosen ids to the names the engine has installed and builds the
 * "embedding:" words. with_negative and with_positive then merge such words into a prompt, leaving
 * out what it already contains, so merging the same words again changes nothing. The tables are
 * built on first use and shared for the rest of the run.
 */
#include "catalog/embeddings.hpp"

#include "catalog/families.hpp"
#include "catalog/repos.hpp"
#include "core/text.hpp"

#include <map>

namespace velmora::catalog {
namespace {

// The files sit at the top of their repositories. None carries a digest yet:
// the download queue checks them by size only.
Embedding row(std::string_view repo, std::string id, std::string label, std::string file_name,
              std::int64_t size) {
    // The URL has to be built before `file_name` is moved into the record below; afterwards the
    // string could be empty.
    std::string url = hub_url(repo, file_name);
    return Embedding{.id = std::move(id),
                     .label = std::move(label),
                     .file = File{.name = std::move(file_name),
                                  .folder = "embeddings",
                                  .url = std::move(url),
                                  .size = size}};
}

constexpr std::string_view COLLECTION = EMBEDDINGS_COLLECTION_REPO;
constexpr std::string_view DREAMSHAPER = EMBEDDINGS_DREAMSHAPER_REPO;
constexpr std::string_view REALISM = EMBEDDINGS_REALISM_REPO;

// Splits `extra` at ",", trims, drops empty pieces and the pieces `text`
// already contains (case-insensitively).
std::vector<std::string> missing_words(std::string_view text, std::string_view extra) {
    const std::string lower_text = py_lower(text);
    std::vector<std::string> kept;
    for (const std::string& raw : py_split(extra, ",")) {
        std::string piece = py_strip(raw);
        if (piece.empty()) continue;
        if (!lower_text.empty() && lower_text.find(py_lower(piece)) != std::string::npos) continue;
        kept.push_back(std::move(piece));
    }
    return kept;
}

}  // namespace

const Seq<Embedding>& NEGATIVE_EMBEDDINGS() {
    static const Seq<Embedding> rows{
        row(COLLECTION, "easynegative", "EasyNegative — общее качество (аниме и арт)", "easynegative.safetensors",
            24'655),
        row(COLLECTION, "badhandv4", "badhandv4 — руки", "badhandv4.pt", 19'371),
        row(COLLECTION, "ng_deepnegative_v1_75t", "ng_deepnegative — анатомия и композиция",
            "ng_deepnegative_v1_75t.pt", 231'339),
        row(DREAMSHAPER, "FastNegativeEmbedding", "FastNegative (DreamShaper) — универсальный",
            "FastNegativeEmbedding.pt", 160'683),
        row(DREAMSHAPER, "BadDream", "BadDream (DreamShaper) — арт", "BadDream.pt", 212'843),
        row(DREAMSHAPER, "UnrealisticDream", "UnrealisticDream (DreamShaper) — фотореализм", "UnrealisticDream.pt",
            114'539),
        row(COLLECTION, "verybadimagenegative_v1.3", "verybadimagenegative — общее качество",
            "verybadimagenegative_v1.3.pt", 31'659),
        row(REALISM, "epiCNegative", "epiCNegative — для реализма (epiCRealism)", "epiCNegative.pt", 228'306),
        row(COLLECTION, "bad-hands-5", "bad-hands-5 — руки (мягче)", "bad-hands-5.pt", 7'083),
    };
    return rows;
}

const Seq<Embedding>& POSITIVE_EMBEDDINGS() {
    static const Seq<Embedding> rows{
        row(REALISM, "epiCRealism", "epiCRealism — реализм, детали кожи и света", "epiCRealism.pt", 173'010),
        row(REALISM, "style-paintmagic", "paintmagic — живописная манера", "style-paintmagic.pt", 10'182),
        row(COLLECTION, "HyperStylizeV6", "HyperStylize — сильный стиль, меняет картинку целиком",
            "HyperStylizeV6.pt", 16'299),
    };
    return rows;
}

const Seq<Embedding>& ALL_EMBEDDINGS() {
    static const Seq<Embedding> rows = [] {
        // The records are copied, so this list stands apart from the two it is built from. Calling
        // their functions here also makes sure they are filled first.
        std::vector<Embedding> all;
        for (const auto* part : {&NEGATIVE_EMBEDDINGS(), &POSITIVE_EMBEDDINGS()})
            for (const Embedding& e : *part) all.push_back(e);
        return Seq<Embedding>(std::move(all));
    }();
    return rows;
}

std::string embedding_negative(const std::vector<std::string>& selected,
                               const std::vector<std::string>& installed) {
    std::map<std::string, const std::string*> by_key;
    // The map stores the address of each installed name, so the loop variable must remain a
    // reference; a copy would leave the pointers dangling.
    for (const auto& name : installed) by_key[base_name(name)] = &name;
    std::vector<std::string> words;
    for (const auto& id : selected) {
        // The key finds the file, but the word uses the name as installed, subfolder and case
        // included: id "easynegative" with "sd15/EasyNegative" installed gives
        // "embedding:sd15/EasyNegative". An id with no match is dropped silently.
        const auto it = by_key.find(py_lower(id));
        if (it != by_key.end()) words.push_back("embedding:" + *it->second);
    }
    return join(words, ", ");
}

// New words go first: the text "dark" with the extra "blurry, Dark" gives "blurry, dark". When
// nothing is left to add, the text comes back unchanged, and an empty text gets no trailing comma.
std::string with_negative(std::string_view text, std::string_view extra) {
    if (extra.empty()) return std::string(text);
    const auto words = missing_words(text, extra);
    if (words.empty()) return std::string(text);
    std::string out = join(words, ", ");
    if (!text.empty()) out.append(", ").append(text);
    return out;
}

// Mirrors with_negative with the new words last: "a cat" with the extra "sharp, cat" gives "a cat,
// sharp".
std::string with_positive(std::string_view text, std::string_view extra) {
    if (extra.empty()) return std::string(text);
    const auto words = missing_words(text, extra);
    if (words.empty()) return std::string(text);
    std::string out(text);
    if (!text.empty()) out += ", ";
    return out + join(words, ", ");
}

}  // namespace velmora::catalog
