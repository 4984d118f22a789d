// The rules every caption follows, whoever writes it: the page keeps what a
// person typed, while an agent's or a model's caption begins with the
// trigger word.
#pragma once

#include "core/json.hpp"

#include <string>
#include <string_view>

namespace velmora::lora {

// The caption with the trigger word in front ("<trigger>, <caption>") unless
// it begins with it already (letter case aside, followed by its end or by a
// character that is no letter or digit); trimmed. No trigger: trimmed only.
std::string with_trigger(std::string_view caption, std::string_view trigger);

// The rules an agent or a caption model is given, from the settings: the
// trigger word, the style, the class word and the further rules of the
// template, in English.
std::string caption_rules(const JsonObject& settings);

}  // namespace velmora::lora
