/*
 * Builds a LoraMeta from files that share the LoRA's path up to its last extension. The picture
 * endings are probed first; then the first metadata file that parses as a JSON object supplies the
 * base model and the trained words, and a picture of its own when none was found by name. No state
 * is kept between calls, and a file that cannot be opened or parsed counts as absent.
 */
#include "model_index/lora_meta.hpp"

#include "core/is_file.hpp"
#include "core/json.hpp"
#include "core/py.hpp"
#include "model_index/json_text.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::model_index {

namespace fs = std::filesystem;

namespace {

// The order is the priority: beside a.safetensors, a.preview.webp wins over a.png.
constexpr const char* PREVIEW_ENDINGS[] = {".preview.png", ".preview.jpeg", ".preview.jpg", ".preview.webp",
                                           ".png",         ".jpeg",         ".jpg",         ".webp"};
constexpr const char* META_ENDINGS[] = {".metadata.json", ".civitai.info"};
constexpr std::size_t MAX_TRIGGERS = 12;

std::optional<JsonObject> read_object(const fs::path& p) {
    if (!is_file(p)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf())) return std::nullopt;
    try {
        auto v = parse(text.str());
        if (v.is_object()) return std::move(v.get_object());
    } catch (const JsonError&) {
    }
    return std::nullopt;
}

const Json* non_empty_member(const JsonObject& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v && truthy(*v) ? v : nullptr;
}

}  // namespace

LoraMeta _lora_meta(const std::string& path) {
    LoraMeta out;
    const fs::path lora(path);
    auto stem = lora;
    stem.replace_extension();
    const auto stem_text = stem.string();
    for (const char* ending : PREVIEW_ENDINGS) {
        const fs::path candidate(stem_text + ending);
        if (is_file(candidate)) {
            out.preview = candidate.filename().string();
            break;
        }
    }
    for (const char* ending : META_ENDINGS) {
        const auto d = read_object(stem_text + ending);
        if (!d) continue;
        const auto* civ_member = d->if_contains("civitai");
        // Without a "civitai" object the file's own top level takes its place, so the lookups
        // below work on nested and flat files alike.
        const JsonObject& civ = civ_member && civ_member->is_object() ? civ_member->get_object() : *d;
        if (const auto* b = non_empty_member(*d, "base_model"))
            out.base = text_of(*b);
        else if (const auto* cb = non_empty_member(civ, "baseModel"))
            out.base = text_of(*cb);
        const Json* words = non_empty_member(civ, "trainedWords");
        if (!words) words = non_empty_member(*d, "trainedWords");
        if (!words) {
            // An empty list says that metadata was read but held no words; an unset trigger says
            // nothing was learned.
            out.trigger = std::vector<std::string>{};
        } else if (words->is_array()) {
            std::vector<std::string> list;
            for (const auto& w : words->get_array()) {
                if (list.size() == MAX_TRIGGERS) break;
                list.push_back(text_of(w));
            }
            out.trigger = std::move(list);
        }
        if (!out.preview) {
            if (const auto* url = non_empty_member(*d, "preview_url")) {
                const fs::path pic(text_of(*url));
                // Only the file name is returned, so a picture outside the LoRA's own folder could
                // not be found again from it.
                if (is_file(pic) && pic.parent_path() == lora.parent_path())
                    out.preview = pic.filename().string();
            }
        }
        break;
    }
    return out;
}

}  // namespace velmora::model_index
