// What the export writes, so that the trainers read it as the dataset holds
// it: each caption on one line behind the trigger word, and names every
// file system takes.
#pragma once

#include "core/json.hpp"

#include <string>
#include <string_view>

namespace velmora::lora {

// The caption as the export writes it: its lines joined into one with ", "
// (the trainers read the first line only), the trigger word in front as
// with_trigger puts it; empty when the caption is, for a picture without a
// caption gets no caption file.
std::string exported_caption(std::string_view caption, std::string_view trigger);

// `name` made a file or folder name every common file system takes: path
// separators, control and reserved characters become "_", no trailing dot
// or space, none of Windows' device names (CON, NUL, COM1...), at most 150
// bytes; `fallback` when nothing is left.
std::string safe_file_name(std::string_view name, std::string_view fallback);

// The export's file name: the dataset's name, else its trigger and class
// words, else "lora-dataset", made safe, with ".zip".
std::string export_file_name(const JsonObject& settings);

}  // namespace velmora::lora
