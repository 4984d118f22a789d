// Where an installed engine keeps its entry script and its interpreter.
#pragma once

#include <filesystem>

namespace velmora::comfy_manager {

// `comfy_dir`/ComfyUI/main.py
std::filesystem::path main_py_of(const std::filesystem::path& comfy_dir);

// The first of these that exists as a file: the portable build's embedded
// interpreter (python_embeded/python.exe), a virtual environment's inside
// the engine (ComfyUI/venv or ComfyUI/.venv, Scripts/python.exe as the
// portable layout has it, then bin/python as this platform has it); when
// none exists, the first. The model index starts its scanner with it too.
std::filesystem::path python_exe_of(const std::filesystem::path& comfy_dir);

// Whether both the entry script and an interpreter are files there.
bool is_installed_in(const std::filesystem::path& comfy_dir);

}  // namespace velmora::comfy_manager
