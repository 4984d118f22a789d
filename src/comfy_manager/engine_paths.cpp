/*
 * Resolves the engine's script and interpreter by looking at the disk only: the lookup takes the
 * first candidate that is a regular file, and the installed check tests the very paths the other
 * functions hand out.
 */
#include "comfy_manager/engine_paths.hpp"

namespace velmora::comfy_manager {

std::filesystem::path main_py_of(const std::filesystem::path& comfy_dir) {
    return comfy_dir / "ComfyUI" / "main.py";
}

std::optional<std::filesystem::path> _comfy_python(const std::filesystem::path& comfy_root) {
    const std::filesystem::path candidates[] = {
        comfy_root.parent_path() / "python_embeded" / "python.exe",
        comfy_root / "venv" / "Scripts" / "python.exe",
        comfy_root / ".venv" / "Scripts" / "python.exe",
        comfy_root / "venv" / "bin" / "python",
        comfy_root / ".venv" / "bin" / "python",
    };
    for (const auto& c : candidates) {
        // With an error_code, a missing or unreadable candidate counts as not a file, so the
        // search moves on instead of throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(c, ec)) return c;
    }
    return std::nullopt;
}

std::filesystem::path python_exe_of(const std::filesystem::path& comfy_dir) {
    // The fallback is returned unchecked, which is why is_installed_in tests the path again.
    return _comfy_python(comfy_dir / "ComfyUI").value_or(comfy_dir / "python_embeded" / "python.exe");
}

bool is_installed_in(const std::filesystem::path& comfy_dir) {
    std::error_code ec;
    return std::filesystem::is_regular_file(main_py_of(comfy_dir), ec) &&
           std::filesystem::is_regular_file(python_exe_of(comfy_dir), ec);
}

}  // namespace velmora::comfy_manager
