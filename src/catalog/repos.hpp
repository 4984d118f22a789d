// Model-hub repository ids of the catalog's files, and the hub account names
// the compatibility hints recognise. Every id the catalog chooses itself is
// here, so a moved repository is changed in one place.
#pragma once

#include <string_view>

namespace velmora::catalog {

inline constexpr std::string_view KREA = "Comfy-Org/Krea-2";
inline constexpr std::string_view F3 = "black-forest-labs/flux-3-image-klein-comfy";
inline constexpr std::string_view MOSS = "Comfy-Org/MOSS-Image";
inline constexpr std::string_view QW = "Comfy-Org/Qwen-Image-2.1";
inline constexpr std::string_view ZI = "Comfy-Org/z_image_turbo";
inline constexpr std::string_view MOSS_SFT_GGUF = "unsloth/MOSS-Image-SFT-GGUF";
inline constexpr std::string_view MOSS_BASE_GGUF = "unsloth/MOSS-Image-Base-GGUF";
inline constexpr std::string_view QW_TURBO_GGUF = "unsloth/Qwen-Image-2.1-Turbo-GGUF";
inline constexpr std::string_view QW_GGUF = "unsloth/Qwen-Image-2.1-GGUF";
inline constexpr std::string_view F2K4_GGUF = "unsloth/FLUX.2-klein-4B-GGUF";
inline constexpr std::string_view F2K9_GGUF = "unsloth/FLUX.2-klein-9B-GGUF";
inline constexpr std::string_view ZI_GGUF = "unsloth/Z-Image-Turbo-GGUF";

// Chosen by us: community repositories of individual accounts.
inline constexpr std::string_view KREA_TURBO_GGUF = "vantoro/Krea-2-Turbo-GGUF";
inline constexpr std::string_view KREA_RAW_GGUF = "vantoro/Krea-2-RAW-GGUF";
inline constexpr std::string_view KREA2_STYLE_REF_REPO = "vantoro/Krea-2-Style-Reference";
inline constexpr std::string_view EMBEDDINGS_COLLECTION_REPO = "lunaris-art/sd15-embeddings";
inline constexpr std::string_view EMBEDDINGS_DREAMSHAPER_REPO = "Lykon/DreamShaper";
inline constexpr std::string_view EMBEDDINGS_REALISM_REPO = "erelis/sd15-realism-embeddings";

// Lower-case hub account names matched as plain substrings of file names:
// the publisher of the fixed SDXL VAE, and of the SDXL union ControlNets.
inline constexpr std::string_view SDXL_VAE_FIX_ACCOUNT = "madebyollin";
inline constexpr std::string_view SDXL_UNION_CONTROLNET_ACCOUNT = "xinsir";

}  // namespace velmora::catalog
