// Filling a record from its detection result, then completing it with the
// user's overrides and notes and, for LoRAs, the side-car files beside them.
#include "model_index/model_index.hpp"

#include "catalog/compat.hpp"
#include "catalog/families.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "model_index/json_text.hpp"
#include "model_index/lora_meta.hpp"

namespace velmora::model_index {

namespace {

// A member as text: null when missing or null, a text as it is, any other
// value in its text form.
std::optional<std::string> opt_text(const JsonObject& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    return text_of(*v);
}

bool non_empty(const std::optional<std::string>& s) {
    return s && !s->empty();
}

// Null both for a missing architecture and for one the table lacks, so `_finish` can go on to its
// next source of a family.
std::optional<std::string> arch_family(const std::optional<std::string>& arch) {
    if (!arch) return std::nullopt;
    const auto& table = catalog::FAMILY_OF_ARCH();
    const auto it = table.find(*arch);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// "unknown" and "other" are placeholders that count as no answer: " Unknown " is stripped and
// lowered to "unknown" and refused, and `_finish` then uses the detected base instead.
bool meaningful_base(const std::string& base) {
    const auto b = py_lower(py_strip(base));
    return !b.empty() && b != "unknown" && b != "other";
}

constexpr std::string_view COMPAT_FOLDERS[] = {"text_encoders", "vae", "controlnet", "model_patches",
                                               "embeddings"};

bool is_compat_folder(std::string_view folder) {
    for (auto f : COMPAT_FOLDERS)
        if (f == folder) return true;
    return false;
}

std::vector<std::string> texts_of(const JsonArray& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& v : list) out.push_back(text_of(v));
    return out;
}

}  // namespace

// Sets every detection field, with null where the record has no member, so nothing of an earlier
// detection stays in `m`. Family, triggers and compatibility are left to `_finish`, which reads
// the `arch` and `base_hint` set here.
void ModelIndex::_apply(ModelInfo& m, const JsonObject& r) const {
    m.kind = opt_text(r, "kind");
    m.arch = opt_text(r, "arch");
    const auto* params = r.if_contains("params");
    m.params = params ? *params : Json(nullptr);
    m.error = opt_text(r, "error");
    JsonObject info{{"name", m.name}};
    if (const auto* d = r.if_contains("dtype")) info["dtype"] = *d;
    if (const auto* g = r.if_contains("gguf_quant")) info["gguf_quant"] = *g;
    m.quant = catalog::quant_label(info);
    m.base_hint = opt_text(r, "meta_arch");
}

// Runs the whole completion again, since the preview of a LoRA comes from the same side-car
// reading as its triggers and base.
void ModelIndex::preview_changed(ModelInfo& m) const {
    _finish(m);
}

void ModelIndex::_finish(ModelInfo& m) const {
    // Held to the end because overrides, cache and notes are all shared and must be read in one
    // state.
    std::lock_guard lock(_data_lock);
    const auto ov = _override_dict(m.key());
    m.manual_override = !ov.empty();
    if (const auto q = opt_text(ov, "quant"); non_empty(q)) m.quant = *q;
    JsonObject cached;
    if (const auto* c = cache.if_contains(m.path); c && c->is_object()) cached = c->get_object();
    auto fam = arch_family(m.arch);
    if (m.folder == "loras") {
        auto meta = _lora_meta(m.path);
        m.preview = meta.preview;
        m.trigger = meta.trigger.value_or(std::vector<std::string>{});
        // A note's trigger array replaces the side-car's triggers even when it is empty; a note
        // without that array leaves them as they are.
        if (const auto* note = notes.if_contains(m.name);
            note && note->is_object() && !note->get_object().empty()) {
            const auto& n = note->get_object();
            if (const auto* t = n.if_contains("triggers"); t && t->is_array())
                m.trigger = texts_of(t->get_array());
            const auto d = opt_text(n, "description");
            m.description = non_empty(d) ? *d : "";
        }
        const auto detected = opt_text(cached, "meta_arch");
        // A side-car base counts only when it names something; otherwise the detected one stands,
        // which may be null.
        m.base_hint = meta.base && meaningful_base(*meta.base) ? meta.base : detected;
        // A LoRA's base texts come before its architecture, the reverse of other folders, and its
        // file name is the last resort.
        fam = catalog::family_from_text(m.base_hint.value_or(""));
        if (!fam) fam = catalog::family_from_text(detected.value_or(""));
        if (!fam) fam = arch_family(m.arch);
        if (!fam) fam = catalog::family_from_text(m.name);
    } else if (!fam) {
        fam = catalog::family_from_text(m.name);
    }
    const auto ov_family = opt_text(ov, "family");
    m.family = non_empty(ov_family) ? ov_family : fam;
    if (is_compat_folder(m.folder)) {
        // The file name decides first; the families noted from the header count only when the name
        // gives none, and ids the catalog does not know are dropped.
        auto auto_compat = catalog::detect_compat_families(m.folder, m.name);
        if (auto_compat.empty()) {
            if (const auto* hdr = cached.if_contains("compat_families"); hdr && hdr->is_array())
                for (const auto& f : hdr->get_array())
                    if (f.is_string() && is_family_id(f.get_string()))
                        auto_compat.emplace_back(f.get_string());
        }
        // The user's list wins, then the user's single family, then the automatic result. An empty
        // list is not truthy and falls through to the next choice.
        const auto* ov_compat = ov.if_contains("compat_families");
        if (ov_compat && truthy(*ov_compat) && ov_compat->is_array())
            m.compat_families = texts_of(ov_compat->get_array());
        else if (non_empty(ov_family))
            m.compat_families = {*ov_family};
        else
            m.compat_families = std::move(auto_compat);
        // With no family found and compatible families {"a", "b"}, the family becomes "a".
        if (!non_empty(m.family) && !m.compat_families.empty()) m.family = m.compat_families.front();
    } else {
        // Outside the companion folders the list mirrors the family: one entry, or none when the
        // family is unknown.
        m.compat_families.clear();
        if (non_empty(m.family)) m.compat_families.push_back(*m.family);
    }
}

}  // namespace velmora::model_index
