#include "lora/export_rules.hpp"

#include "core/py.hpp"
#include "core/text.hpp"
#include "lora/captions.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace velmora::lora {

namespace {

constexpr std::string_view RESERVED_CHARS = "/\\:*?\"<>|";
constexpr std::size_t MAX_NAME_BYTES = 150;
constexpr std::array<std::string_view, 4> DEVICE_NAMES = {"con", "prn", "aux", "nul"};

// Windows takes the part before the first dot for a device's name: "CON",
// "con.txt", "COM1" and "lpt9.zip" all name one.
bool device_name(std::string_view name) {
    std::string base = py_strip(py_casefold(name.substr(0, name.find('.'))));
    if (std::find(DEVICE_NAMES.begin(), DEVICE_NAMES.end(), base) != DEVICE_NAMES.end()) return true;
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' &&
           base[3] <= '9';
}

// The text cut to at most `bytes` bytes, at a character's boundary.
std::string cut_utf8(std::string text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

std::string trimmed_end(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::string exported_caption(std::string_view caption, std::string_view trigger) {
    std::vector<std::string> parts;
    for (const std::string& line : py_splitlines(caption)) {
        // A line that ends a list with its comma is not given a second one.
        std::string part = py_strip(line);
        while (!part.empty() && part.back() == ',') part = py_strip(part.substr(0, part.size() - 1));
        if (!part.empty()) parts.push_back(std::move(part));
    }
    const std::string line = join(parts, ", ");
    return line.empty() ? line : with_trigger(line, trigger);
}

std::string safe_file_name(std::string_view name, std::string_view fallback) {
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        out += c < 0x20 || c == 0x7f || RESERVED_CHARS.find(ch) != std::string_view::npos ? '_' : ch;
    }
    out = trimmed_end(cut_utf8(py_strip(out), MAX_NAME_BYTES));
    // A leading dot hides the file on Unix-like systems.
    out.erase(0, std::min(out.find_first_not_of(". "), out.size()));
    if (out.empty()) return std::string(fallback);
    if (device_name(out)) out.insert(0, "_");
    return out;
}

std::string export_file_name(const JsonObject& settings) {
    std::string name = py_strip(get_str(settings, "name"));
    if (name.empty()) {
        std::vector<std::string> words;
        for (const char* key : {"trigger", "class_word"})
            if (std::string w = py_strip(get_str(settings, key)); !w.empty()) words.push_back(std::move(w));
        name = join(words, " ");
    }
    return safe_file_name(name, "lora-dataset") + ".zip";
}

}  // namespace velmora::lora
