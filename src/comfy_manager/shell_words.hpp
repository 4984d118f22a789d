// Splitting the user's engine argument text into words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::comfy_manager {

// Words as a POSIX shell splits them, without variables or wildcards:
// unquoted blanks separate; single quotes are literal; double quotes group
// and let a backslash escape only a double quote or a backslash; outside
// quotes a backslash makes the next character literal; quotes join the text
// next to them; "#" is ordinary. An unclosed quote or a trailing lone
// backslash falls back to splitting at runs of white space, keeping every
// character.
std::vector<std::string> split_shell_words(std::string_view text);

}  // namespace velmora::comfy_manager
