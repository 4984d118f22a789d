// Recognising ControlNet preprocessor weight files by name and placing them
// in the preprocessor weight folder: a known weight lies under its hub
// repository id, any other under "custom".
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::model_paths {

// Hub repositories that hold preprocessor weights, by role.
inline constexpr std::string_view ANNOTATORS_REPO = "lllyasviel/Annotators";
inline constexpr std::string_view YOLOX_TORCHSCRIPT_REPO = "hr16/yolox-onnx";
inline constexpr std::string_view DWPOSE_TORCHSCRIPT_REPO = "hr16/DWPose-TorchScript-BatchSize5";
inline constexpr std::string_view DWPOSE_ONNX_REPO = "yzd-v/DWPose";
inline constexpr std::string_view DIFFUSION_EDGE_REPO = "hr16/Diffusion-Edge";
inline constexpr std::string_view DENSEPOSE_TORCHSCRIPT_REPO = "LayerNorm/DensePose-TorchScript-with-hint-image";

// Lower-cased weight file name -> the repository whose subfolder holds it.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 23> KNOWN_PREPROCESSOR_REPOS = {{
    {"depth_anything_v2_vits.pth", "depth-anything/Depth-Anything-V2-Small"},
    {"depth_anything_v2_vitb.pth", "depth-anything/Depth-Anything-V2-Base"},
    {"depth_anything_v2_vitl.pth", "depth-anything/Depth-Anything-V2-Large"},
    {"depth_anything_v2_vitg.pth", "depth-anything/Depth-Anything-V2-Giant"},
    {"depth_anything_v2_metric_vkitti_vitl.pth", "depth-anything/Depth-Anything-V2-Metric-VKITTI-Large"},
    {"depth_anything_v2_metric_hypersim_vitl.pth", "depth-anything/Depth-Anything-V2-Metric-Hypersim-Large"},
    {"yolox_l.torchscript.pt", YOLOX_TORCHSCRIPT_REPO},
    {"yolox_l.onnx", DWPOSE_ONNX_REPO},
    {"dw-ll_ucoco_384_bs5.torchscript.pt", DWPOSE_TORCHSCRIPT_REPO},
    {"dw-ll_ucoco_384.onnx", DWPOSE_ONNX_REPO},
    {"sk_model.pth", ANNOTATORS_REPO},
    {"sk_model2.pth", ANNOTATORS_REPO},
    {"netg.pth", ANNOTATORS_REPO},
    {"controlnethed.pth", ANNOTATORS_REPO},
    {"table5_pidinet.pth", ANNOTATORS_REPO},
    {"body_pose_model.pth", ANNOTATORS_REPO},
    {"hand_pose_model.pth", ANNOTATORS_REPO},
    {"facenet.pth", ANNOTATORS_REPO},
    {"scannet.pt", ANNOTATORS_REPO},
    {"upernet_global_small.pth", ANNOTATORS_REPO},
    {"dsine.pt", DIFFUSION_EDGE_REPO},
    {"diffusion_edge_indoor.pt", DIFFUSION_EDGE_REPO},
    {"densepose_r50_fpn_dl.torchscript", DENSEPOSE_TORCHSCRIPT_REPO},
}};

// Texts that mark a file name holding one of them as a preprocessor weight.
inline constexpr std::array<std::string_view, 27> _PREPROCESSOR_KEYWORDS = {
    "depth_anything", "depth-anything", "zoedepth",   "dpt_",      "midas",           "dwpose",
    "dw-ll_",         "yolox",          "yolo_nas",   "openpose",  "body_pose_model", "hand_pose_model",
    "facenet",        "sk_model",       "controlnethed", "pidinet", "scannet",        "normalbae",
    "lineart",        "metric3d",       "dsine",      "densepose", "rtmpose",         "mobilesam",
    "unimatch",       "mlsd",           "upernet"};

// Whether the last path component of `name` ("\" read as "/"), lower-cased,
// is a known weight file or holds one of the keywords.
bool is_preprocessor_filename(std::string_view name);

// Where a weight of that name belongs inside the preprocessor weight folder:
// "<repository id>/<base name>" for a known name, else "custom/<base name>";
// the base name keeps its letter case.
std::string preprocessor_subpath(std::string_view name);

}  // namespace velmora::model_paths
