// Where an installed engine keeps its entry script and its interpreter.
#pragma once

#include <filesystem>
#include <optional>

namespace velmora::comfy_manager {

// `comfy_dir`/ComfyUI/main.py
std::filesystem::path main_py_of(const std::filesystem::path& comfy_dir);

// The engine's interpreter for the engine root `comfy_root` (the folder
// holding main.py and "models"): the first of these that exists as a file:
// the portable build's embedded interpreter beside the root
// (../python_embeded/python.exe), a virtual environment's inside it (venv or
// .venv, Scripts/python.exe as the portable layout has it, then bin/python
// as this platform has it); none when none exists. The model index starts
// its scanner with it too.
std::optional<std::filesystem::path> _comfy_python(const std::filesystem::path& comfy_root);

// _comfy_python of `comfy_dir`/ComfyUI; when none exists, the embedded one.
std::filesystem::path python_exe_of(const std::filesystem::path& comfy_dir);

// Whether both the entry script and an interpreter are files there.
bool is_installed_in(const std::filesystem::path& comfy_dir);

}  // namespace velmora::comfy_manager
