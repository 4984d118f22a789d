// The ".preview.png" side-car picture of a model file, as the LoRA preview
// upload and the metadata lookup store it.
#pragma once

#include <filesystem>
#include <string>

namespace velmora::model_index {

// The picture's largest side.
inline constexpr int PREVIEW_BOUND = 768;

// The model file's path without its last extension, then ".preview.png".
std::filesystem::path preview_path(const std::filesystem::path& model_path);

// Decodes `bytes` (the imaging layer's pixel limit holds), shrinks the
// picture to fit PREVIEW_BOUND × PREVIEW_BOUND and writes it as PNG to
// `target`, atomically. With `keep_alpha`, a picture whose source is RGBA,
// grey with alpha or a palette is stored as RGBA and every other as RGB;
// without it, always RGB (alpha dropped). Throws image::ImageError or the
// file system's error. Blocking: run it on the worker pool.
void save_preview(std::string bytes, const std::filesystem::path& target, bool keep_alpha);

}  // namespace velmora::model_index
