// The SD 1.5 embeddings the catalog offers, and the prompt words that invoke
// the chosen ones the engine has.
#pragma once

#include "catalog/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::catalog {

const Seq<Embedding>& NEGATIVE_EMBEDDINGS();  // nine, put in front of the negative prompt
const Seq<Embedding>& POSITIVE_EMBEDDINGS();  // three, put after the prompt
const Seq<Embedding>& ALL_EMBEDDINGS();       // the negative ones, then the positive ones

// "embedding:<installed name>" for each id of `selected` (in its order) whose
// lower-cased form is the match key (base name, extension kept) of an
// installed name, joined with ", "; a later installed name wins a shared key.
std::string embedding_negative(const std::vector<std::string>& selected,
                               const std::vector<std::string>& installed);

// The comma-separated words of `extra` that `text` does not already contain
// (case-insensitively) put in front of the negative prompt / after the prompt.
std::string with_negative(std::string_view text, std::string_view extra);
std::string with_positive(std::string_view text, std::string_view extra);

}  // namespace velmora::catalog
