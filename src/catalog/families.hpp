// Model families, guessed from file names and metadata texts, and the short
// quantisation label of a model file.
#pragma once

#include "catalog/presets.hpp"
#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::catalog {

// The name every file-name rule compares: "\" read as "/", the part after
// the last "/", lower-cased.
std::string base_name(std::string_view name);

// Family id to display name, in display order; its keys are the valid ids.
const std::vector<std::pair<std::string, std::string>>& FAMILY_NAMES();
// Detected architecture name (case-sensitive) to family id.
const std::map<std::string, std::string, std::less<>>& FAMILY_OF_ARCH();
// Lower-case file names of the LoRAs that user LoRA lists hide.
const NameSet& TECHNICAL_LORAS();

// The family the first matching hint gives `text` (lower-cased); none for an
// empty text or no match. Never throws (invalid UTF-8 reads as U+FFFD).
std::optional<std::string> family_from_text(std::string_view text);

// Quantisation label ("GGUF Q4_K_M", "FP8", "BF16", "?", ...) from the
// members "name", "dtype" and "gguf_quant" of `info`, each optional.
std::string quant_label(const JsonObject& info);

bool is_technical_lora(std::string_view name);

}  // namespace velmora::catalog
