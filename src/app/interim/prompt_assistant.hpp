// INTERIM prompt assistant, replaced by the prompt-assistant subsystem: the
// local vision-language model is never ready yet, so a style reference gives
// no phrase and nothing is mixed into a prompt.
#pragma once

#include "catalog/edit_mode.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::prompt {

// The style phrase of a style-reference picture; empty when the model is not ready.
inline boost::asio::awaitable<std::string> _describe_style_ref(std::string /*raw_bytes*/, std::string /*uploaded_name*/,
                                                               std::optional<catalog::NodeTypes> /*node_types*/) {
    co_return std::string();
}

// The prompt with the weighted style phrases mixed in.
inline std::string _mix_style_prompt(const std::string& prompt,
                                     const std::vector<std::pair<std::string, double>>& /*style_descs*/) {
    return prompt;
}

}  // namespace velmora::prompt
