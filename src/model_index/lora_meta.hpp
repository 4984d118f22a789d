// What the files LoRA tools keep beside a LoRA say about it: a preview
// picture, the base model and the trained words.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::model_index {

struct LoraMeta {
    std::optional<std::string> preview;  // file name of the picture, no folder
    std::optional<std::string> base;     // set only when a metadata file was read
    std::optional<std::vector<std::string>> trigger;  // at most 12 words
};

// Never fails: missing or unreadable side-car files are passed over.
LoraMeta _lora_meta(const std::string& path);

}  // namespace velmora::model_index
