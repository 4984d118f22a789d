/*
 * Writes catalog records as Python-style text and builds the hub files the catalog lists. The
 * to_string overloads nest: a preset's text contains its variants' text, which contains their
 * files' text, with seq_repr joining each sequence. Separately, _f turns a repository and a path
 * into a File, taking its address from hub_url, which starts from the configured base in HF.
 */
#include "catalog/records.hpp"

#include "config/hub_url.hpp"
#include "core/py.hpp"

namespace velmora::catalog {
namespace {

// An absent text prints as a bare None, which keeps it apart from the quoted text 'None' and from
// an empty one.
std::string opt_repr(const std::optional<std::string>& s) {
    return s ? repr_str(*s) : "None";
}

std::string bool_repr(bool b) {
    return b ? "True" : "False";
}

// Follows Python's tuple form: no items give "()", one gives "(a,)" and two give "(a, b)". A
// length above 1 means something already follows the opening bracket, so a separator is due. The
// callable must return std::string, since the separator before it is a plain C string.
template <class T, class F>
std::string seq_repr(const Seq<T>& items, F&& one) {
    std::string out = "(";
    for (const auto& item : items) out += (out.size() > 1 ? ", " : "") + one(item);
    return out + (items.size() == 1 ? ",)" : ")");
}

std::string files_repr(const Seq<File>& files) {
    return seq_repr(files, [](const File& f) { return to_string(f); });
}

std::string texts_repr(const Seq<std::string>& texts) {
    return seq_repr(texts, [](const std::string& s) { return repr_str(s); });
}

}  // namespace

std::string to_string(const File& f) {
    return "File(name=" + repr_str(f.name) + ", folder=" + repr_str(f.folder) + ", url=" + repr_str(f.url) +
           ", size=" + std::to_string(f.size) + ", gated=" + bool_repr(f.gated) +
           ", sha256=" + opt_repr(f.sha256) + ")";
}

std::string to_string(const Variant& v) {
    return "Variant(id=" + repr_str(v.id) + ", label=" + repr_str(v.label) + ", main=" + to_string(v.main) +
           ", note=" + repr_str(v.note) + ")";
}

// Printed as a bare pair without a type or field names, as is an Embedding.
std::string to_string(const Patch& p) {
    return "(" + repr_str(p.node_class) + ", " + repr(Json(p.inputs)) + ")";
}

// Fields are listed by hand in declaration order. The defaulted == picks up a new Preset field by
// itself, but this text does not.
std::string to_string(const Preset& p) {
    return "Preset(id=" + repr_str(p.id) + ", name=" + repr_str(p.name) + ", family=" + repr_str(p.family) +
           ", description=" + repr_str(p.description) +
           ", variants=" + seq_repr(p.variants, [](const Variant& v) { return to_string(v); }) +
           ", loader=" + repr_str(p.loader) + ", text_encoders=" + files_repr(p.text_encoders) +
           ", te_type=" + repr_str(p.te_type) + ", vaes=" + files_repr(p.vaes) +
           ", steps=" + std::to_string(p.steps) + ", cfg=" + float_repr(p.cfg) +
           ", sampler=" + repr_str(p.sampler) + ", scheduler=" + repr_str(p.scheduler) +
           ", negative=" + opt_repr(p.negative) + ", empty_latent=" + repr_str(p.empty_latent) +
           ", patches=" + seq_repr(p.patches, [](const Patch& x) { return to_string(x); }) +
           ", clip_skip=" + std::to_string(p.clip_skip) + ", base=" + std::to_string(p.base) +
           ", archs=" + texts_repr(p.archs) + ", name_re=" + repr_str(p.name_re) +
           ", name_not_re=" + repr_str(p.name_not_re) + ", focus=" + bool_repr(p.focus) +
           ", style_loras=" + files_repr(p.style_loras) + ", encoder_node=" + repr_str(p.encoder_node) +
           ", custom_sigmas=" + repr_str(p.custom_sigmas) + ", tags=" + texts_repr(p.tags) + ")";
}

std::string to_string(const Embedding& e) {
    return "(" + repr_str(e.id) + ", " + repr_str(e.label) + ", " + to_string(e.file) + ")";
}

const std::string& HF() {
    return config::hf_base_url();
}

// Both parts are appended unchanged, with no escaping, so they must already be valid in a URL and
// carry no leading slash.
std::string hub_url(std::string_view repo, std::string_view path) {
    std::string url = HF();
    url.append("/").append(repo).append("/resolve/main/").append(path);
    return url;
}

// The path "vae/x.safetensors" gives the name "x.safetensors", while the address keeps the full
// path. No sha256 is set, so such a file is checked by size alone.
File _f(std::string_view repo, std::string_view path, std::string_view folder, double gb, bool gated) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return File{.name = std::string(name),
                .folder = std::string(folder),
                .url = hub_url(repo, path),
                .size = static_cast<std::int64_t>(gb * 1e9),
                .gated = gated};
}

}  // namespace velmora::catalog
