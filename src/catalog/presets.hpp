// The built-in catalog: the 14 presets, the file groups they share and the two
// auxiliary LoRAs. Every table is built on first use and never changes; any
// thread may read it.
#pragma once

#include "catalog/records.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>

namespace velmora::catalog {

using NameSet = std::set<std::string, std::less<>>;

// The 14 built-in presets in display order.
const Seq<Preset>& PRESETS();
// Preset id to its preset in PRESETS; a missing id is an unknown model.
const std::map<std::string, const Preset*, std::less<>>& PRESET_BY_ID();

// Shared file groups.
const Seq<File>& _krea_te();  // the first is also the local vision-language model
const Seq<File>& _krea_vae();
const Seq<File>& _flux2_vae();
const Seq<File>& _f3_te();
const Seq<File>& _moss_te();
const Seq<File>& _qw_te();
const Seq<File>& _qw_vae();
const Seq<File>& _krea_styles();

// Auxiliary LoRAs and the lower-case file names an installed copy goes by.
const File& KREA2_STYLE_REF_LORA();
const NameSet& KREA2_STYLE_REF_ALIASES();
const File& MOSS_EDIT_LORA();
const NameSet& MOSS_EDIT_LORA_ALIASES();

// Whether a candidate main file (its lower-case base name) passes the
// preset's `name_re` (when set, must be found) and `name_not_re` (when set,
// must not be found). Never throws; invalid UTF-8 reads as U+FFFD.
bool preset_name_matches(const Preset& preset, std::string_view lower_name);

}  // namespace velmora::catalog
