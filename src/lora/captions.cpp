/*
 * Covers both sides of captioning: caption_rules composes the instructions for writing captions
 * from the settings, and with_trigger puts the trigger word in front of a caption that lacks it.
 * The instructions mention that repair, so the two need to stay in agreement.
 */
#include "lora/captions.hpp"

#include "core/py.hpp"
#include "core/text.hpp"
#include "lora/lora_dataset.hpp"

namespace velmora::lora {

namespace {

bool word_char(unsigned char c) {
    // Bytes of multi-byte UTF-8 sequences count as letters.
    return c >= 0x80 || std::isalnum(c) != 0;
}

}  // namespace

// With the trigger "sks", "SKS, a dog" is returned as it is, "sksy dog" becomes "sks, sksy dog",
// and an empty caption becomes "sks".
std::string with_trigger(std::string_view caption, std::string_view trigger) {
    const std::string text = py_strip(caption);
    const std::string word = py_strip(trigger);
    if (word.empty()) return text;
    // Folding can change the length ("ß" becomes "ss"), so the prefix and the character after it
    // are both looked up in the folded text, never in the original.
    const std::string folded = py_casefold(text);
    const std::string folded_word = py_casefold(word);
    if (folded.starts_with(folded_word) &&
        (folded.size() == folded_word.size() ||
         !word_char(static_cast<unsigned char>(folded[folded_word.size()]))))
        return text;
    return text.empty() ? word : word + ", " + text;
}

std::string caption_rules(const JsonObject& settings) {
    const std::string trigger = get_str(settings, "trigger");
    const std::string class_word = get_str(settings, "class_word");
    std::string rules;
    if (!trigger.empty())
        rules += "Begin every caption with the trigger word \"" + trigger + "\" (it is added when missing). ";
    if (get_str(settings, "caption_style") == "tags")
        rules += "Write comma-separated tags, most important first, no sentences. ";
    else
        rules += "Write one or two plain English sentences, no lists and no markdown. ";
    // Left without a full stop so that the class word clause can continue the sentence; the piece
    // after it closes it.
    rules +=
        "Describe what changes from picture to picture (pose, clothing, expression, background, lighting, "
        "framing)";
    if (!class_word.empty())
        rules +=
            ", and name the subject only as \"" + class_word + "\" without describing what makes it itself";
    rules += ". Do not guess names or write about the picture's quality. At most " +
             std::to_string(MAX_CAPTION_CHARS) + " characters.";
    if (const std::string extra = get_str(settings, "caption_template"); !extra.empty())
        rules += " Further rules: " + extra;
    return rules;
}

}  // namespace velmora::lora
