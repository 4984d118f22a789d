/*
 * Decides which preprocessor node serves a control type, with which inputs, and which weights that
 * node's class still lacks on disk. Two constant tables are keyed by control type and two by node
 * class, and the class name is what joins them. resolve_preprocessor picks a class from the first
 * pair; its cls is then the key for preprocessor_missing_files and preprocessor_size, which read
 * the second pair. The tables are built on first use and not changed afterwards, so pointers into
 * them stay valid while the program runs.
 */
#include "controls/preprocessors.hpp"

#include "model_paths/hub_cache.hpp"
#include "model_paths/preprocessor_names.hpp"

#include <numbers>

namespace velmora::controls {
namespace {

namespace mp = model_paths;

// The repository becomes a folder prefix of the name: repo "a/b" and file "c.pth" give
// "a/b/c.pth". preprocessor_missing_files appends this name to the weight folder, so it has to
// match the layout on disk.
catalog::File weight(std::string_view repo, std::string_view file, std::int64_t size) {
    return catalog::File{std::string(repo) + "/" + std::string(file), "preprocessors", catalog::hub_url(repo, file),
                         size};
}

// Both the default table and the options table call this, so DWPose runs with the same inputs
// whether it was picked by name or by default.
JsonObject dwpose_inputs() {
    JsonObject in{{"detect_hand", "enable"},
                  {"detect_body", "enable"},
                  {"detect_face", "enable"},
                  {"resolution", 1024},
                  {"bbox_detector", "yolox_l.torchscript.pt"},
                  {"pose_estimator", "dw-ll_ucoco_384_bs5.torchscript.pt"}};
    in[DWPOSE_STICK_SCALING_INPUT] = "disable";
    return in;
}

// Linear scan in table order; the first of two equal keys would win. The result points into the
// table and is not a copy, so the table has to outlive it, as the static tables below do. An
// unknown key gives null.
template <class T>
const T* find_in(const std::vector<std::pair<std::string, T>>& table, std::string_view key) {
    for (const auto& entry : table)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

// No set at all lets every class pass, while an empty set rejects every class; a caller that could
// not learn the engine's classes must choose between the two on purpose.
bool available(const std::optional<catalog::NodeTypes>& node_types, const std::string& cls) {
    return !node_types || node_types->contains(cls);
}

}  // namespace

// Each class here is also the first option of its type in PREPROCESSOR_OPTIONS, with equal inputs.
// Change both together, or naming the default explicitly would run it with other values than
// leaving the choice empty.
const std::vector<std::pair<std::string, Preprocessor>>& PREPROCESS() {
    static const std::vector<std::pair<std::string, Preprocessor>> table = {
        {"canny", {"Canny", {{"low_threshold", 0.15}, {"high_threshold", 0.35}}}},
        {"depth",
         {"DepthAnythingV2Preprocessor", {{"ckpt_name", "depth_anything_v2_vitl.pth"}, {"resolution", 1024}}}},
        {"pose", {"DWPreprocessor", dwpose_inputs()}},
        {"lineart", {"LineArtPreprocessor", {{"coarse", "disable"}, {"resolution", 1024}}}},
        {"scribble", {"ScribblePreprocessor", {{"resolution", 1024}}}},
        {"softedge", {"HEDPreprocessor", {{"safe", "enable"}, {"resolution", 1024}}}},
        {"normal", {"BAE-NormalMapPreprocessor", {{"resolution", 1024}}}}};
    return table;
}

const Preprocessor* default_preprocessor(std::string_view ctype) {
    return find_in(PREPROCESS(), ctype);
}

// Order matters: when neither the choice nor the default is available, resolve_preprocessor takes
// the first available entry. Values are on each node's own scale, so they cannot be moved between
// classes: Canny has thresholds 0.15 and 0.35, CannyEdgePreprocessor 100 and 200. Input keys such
// as guassian_sigma go into the graph letter for letter.
const std::vector<std::pair<std::string, std::vector<PreprocessorOption>>>& PREPROCESSOR_OPTIONS() {
    using Options = std::vector<PreprocessorOption>;
    static const std::vector<std::pair<std::string, Options>> table = {
        {"depth",
         {{"DepthAnythingV2Preprocessor", "Depth Anything V2",
           {{"ckpt_name", "depth_anything_v2_vitl.pth"}, {"resolution", 1024}}},
          {"DepthAnythingPreprocessor", "Depth Anything V1",
           {{"ckpt_name", "depth_anything_vitl14.pth"}, {"resolution", 1024}}},
          {"MiDaS-DepthMapPreprocessor", "MiDaS Depth",
           {{"a", 2 * std::numbers::pi}, {"bg_threshold", 0.1}, {"resolution", 1024}}},
          {"Zoe-DepthMapPreprocessor", "Zoe Depth", {{"resolution", 1024}}}}},
        {"canny",
         {{"Canny", "Canny (Built-in)", {{"low_threshold", 0.15}, {"high_threshold", 0.35}}},
          {"CannyEdgePreprocessor", "Canny Edge (Aux)",
           {{"low_threshold", 100}, {"high_threshold", 200}, {"resolution", 1024}}}}},
        {"lineart",
         {{"LineArtPreprocessor", "LineArt", {{"coarse", "disable"}, {"resolution", 1024}}},
          {"AnimeLineArtPreprocessor", "Anime LineArt", {{"resolution", 1024}}},
          {"LineartStandardPreprocessor", "LineArt Standard",
           {{"guassian_sigma", 6.0}, {"intensity_threshold", 8}, {"resolution", 1024}}}}},
        {"softedge",
         {{"HEDPreprocessor", "HED SoftEdge", {{"safe", "enable"}, {"resolution", 1024}}},
          {"PiDiNetPreprocessor", "PiDiNet SoftEdge", {{"safe", "enable"}, {"resolution", 1024}}}}},
        {"scribble",
         {{"ScribblePreprocessor", "Scribble", {{"resolution", 1024}}},
          {"FakeScribblePreprocessor", "Fake Scribble (HED)", {{"safe", "enable"}, {"resolution", 1024}}}}},
        {"pose",
         {{"DWPreprocessor", "DWPose", dwpose_inputs()},
          {"OpenposePreprocessor", "OpenPose",
           {{"detect_hand", "enable"}, {"detect_body", "enable"}, {"detect_face", "enable"}, {"resolution", 1024}}}}},
        {"normal", {{"BAE-NormalMapPreprocessor", "NormalBAE", {{"resolution", 1024}}}}}};
    return table;
}

const std::vector<PreprocessorOption>* options_for(std::string_view ctype) {
    return find_in(PREPROCESSOR_OPTIONS(), ctype);
}

// Option classes found neither here nor in TRANSFORMERS_PREPROCESSORS, such as Canny or
// ScribblePreprocessor, count as needing no download. HEDPreprocessor and FakeScribblePreprocessor
// name the same file, so fetching it for one serves both.
const std::vector<std::pair<std::string, std::vector<catalog::File>>>& PREPROCESSOR_FILES() {
    const std::string_view A = mp::ANNOTATORS_REPO;
    static const std::vector<std::pair<std::string, std::vector<catalog::File>>> table = {
        {"DepthAnythingV2Preprocessor",
         {weight("depth-anything/Depth-Anything-V2-Large", "depth_anything_v2_vitl.pth", 1341000000)}},
        {"DWPreprocessor",
         {weight(mp::YOLOX_TORCHSCRIPT_REPO, "yolox_l.torchscript.pt", 217000000),
          weight(mp::DWPOSE_TORCHSCRIPT_REPO, "dw-ll_ucoco_384_bs5.torchscript.pt", 134000000)}},
        {"OpenposePreprocessor",
         {weight(A, "body_pose_model.pth", 209000000), weight(A, "hand_pose_model.pth", 147000000),
          weight(A, "facenet.pth", 154000000)}},
        {"LineArtPreprocessor", {weight(A, "sk_model.pth", 45000000), weight(A, "sk_model2.pth", 45000000)}},
        {"AnimeLineArtPreprocessor", {weight(A, "netG.pth", 45000000)}},
        {"HEDPreprocessor", {weight(A, "ControlNetHED.pth", 29000000)}},
        {"FakeScribblePreprocessor", {weight(A, "ControlNetHED.pth", 29000000)}},
        {"PiDiNetPreprocessor", {weight(A, "table5_pidinet.pth", 2900000)}},
        {"BAE-NormalMapPreprocessor", {weight(A, "scannet.pt", 291000000)}}};
    return table;
}

// Lookups by class try this table before PREPROCESSOR_FILES, so a class entered in both would have
// its file list ignored.
const std::vector<std::pair<std::string, std::pair<std::string, std::int64_t>>>& TRANSFORMERS_PREPROCESSORS() {
    static const std::vector<std::pair<std::string, std::pair<std::string, std::int64_t>>> table = {
        {"DepthAnythingPreprocessor", {std::string(mp::DEPTH_ANYTHING_V1_LARGE_REPO), 1341000000}},
        {"MiDaS-DepthMapPreprocessor", {"Intel/dpt-hybrid-midas", 490000000}},
        {"Zoe-DepthMapPreprocessor", {"Intel/zoedepth-nyu-kitti", 1380000000}}};
    return table;
}

// Example: for "depth" with MiDaS chosen on an engine that lists only the Zoe class, the choice
// fails, the Depth Anything V2 default fails, and the Zoe option is returned. The result is a
// copy, so changing its inputs leaves the tables alone.
std::optional<Preprocessor> resolve_preprocessor(std::string_view ctype, const Json& custom,
                                                 const std::optional<catalog::NodeTypes>& node_types) {
    const auto* options = options_for(ctype);
    // A choice that is not text, or that belongs to another control type, is passed over without
    // an error: "HEDPreprocessor" for "depth" ends at the depth default.
    if (custom.is_string() && !custom.as_string().empty() && options)
        for (const PreprocessorOption& o : *options)
            if (o.cls == custom.as_string() && available(node_types, o.cls)) return Preprocessor{o.cls, o.inputs};
    if (const Preprocessor* d = default_preprocessor(ctype); d && available(node_types, d->cls)) return *d;
    // Reached when the type has no default or the engine lacks it. An unknown type has no options
    // either and falls through to none.
    if (options)
        for (const PreprocessorOption& o : *options)
            if (available(node_types, o.cls)) return Preprocessor{o.cls, o.inputs};
    return std::nullopt;
}

std::vector<catalog::File> preprocessor_missing_files(std::string_view cls,
                                                      const std::optional<std::filesystem::path>& ckpts_dir) {
    if (const auto* repo = find_in(TRANSFORMERS_PREPROCESSORS(), cls)) {
        if (mp::hf_repo_installed(repo->first)) return {};
        return {catalog::File{"hf/" + repo->first, "preprocessors", "hf-repo://" + repo->first, repo->second}};
    }
    const auto* files = find_in(PREPROCESSOR_FILES(), cls);
    // An unknown class gives the same empty list as a fully installed one; callers cannot tell
    // them apart by this result.
    if (!files) return {};
    std::vector<catalog::File> out;
    for (const catalog::File& f : *files) {
        // The error_code overload turns a failed file check into "missing" instead of an
        // exception, so one unreadable path does not stop the rest of the list.
        std::error_code ec;
        if (!ckpts_dir || !std::filesystem::is_regular_file(*ckpts_dir / f.name, ec)) out.push_back(f);
    }
    return out;
}

// Counts everything the class needs, installed or not: DWPreprocessor gives 217000000 + 134000000
// = 351000000. A class in neither table gives 0.
std::int64_t preprocessor_size(std::string_view cls) {
    if (const auto* repo = find_in(TRANSFORMERS_PREPROCESSORS(), cls)) return repo->second;
    std::int64_t total = 0;
    if (const auto* files = find_in(PREPROCESSOR_FILES(), cls))
        for (const catalog::File& f : *files) total += f.size;
    return total;
}

}  // namespace velmora::controls
