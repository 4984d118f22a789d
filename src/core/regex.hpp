// Regular expressions with Python `re` semantics (PCRE2 with UTF and UCP).
// A pattern is compiled once; every match runs under a match limit, so a
// pathological pattern or subject fails with RegexError instead of hanging.
// One Regex may be used from several threads at once.
//
// Patterns take Python's syntax, including (?P<name>...), (?P=name), \uXXXX
// and \Z (end of text only). Known differences from Python's re:
//  - \s follows PCRE2 (Unicode separators and ASCII white space): it does not
//    match U+001C..U+001F, which Python's \s does.
//  - ASCII with IGNORECASE still folds non-ASCII letters ("é" matches "É");
//    IGNORECASE does not pair "i" with "İ" (Python does).
//  - x{,n} is a literal text, not Python's x{0,n}.
//  - \B matches the empty text (Python's does not).
//  - The match limit applies per start position, so it stops exponential
//    backtracking, not a pattern that is merely slow at every position. A
//    capturing repetition over several hundred thousand characters can run out
//    of backtracking memory and fail with RegexError where Python succeeds.
//  - The text must be valid UTF-8 (RegexError otherwise); offsets are bytes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A successful match: group 0 is the whole match; an unmatched group is nullopt.
struct Match {
    std::vector<std::optional<std::string>> groups;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // byte offsets; npos for unmatched
    std::optional<std::string> group(std::size_t i) const {
        return i < groups.size() ? groups[i] : std::nullopt;
    }
    // The group called `name`; RegexError when the pattern has no such group.
    std::optional<std::string> named(std::string_view name) const;
    std::vector<std::string> names;  // group names by index ("" when unnamed)
    std::size_t start() const { return spans[0].first; }
    std::size_t end() const { return spans[0].second; }
};

class Regex {
public:
    enum Flags : unsigned { NONE = 0, IGNORECASE = 1, MULTILINE = 2, DOTALL = 4, VERBOSE = 8, ASCII = 16 };

    explicit Regex(std::string_view pattern, unsigned flags = NONE);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // From byte `pos` on (as Python's pattern.search(s, pos): "^" still
    // means the start of `s`, and look-behind sees the text before `pos`).
    std::optional<Match> search(std::string_view s, std::size_t pos = 0) const;
    // Whether search(s) would find a match, without building the match: the
    // cheap test for name hints run over many texts. `known_valid_utf8` only
    // for a text the caller has checked (valid_utf8): the match then skips
    // its own check, and an invalid text would be undefined behaviour.
    bool found(std::string_view s, bool known_valid_utf8 = false) const;
    std::optional<Match> match(std::string_view s) const;      // anchored at the start
    std::optional<Match> fullmatch(std::string_view s) const;  // anchored at both ends
    // Every match in order; empty matches as Python 3.7+ finds them.
    std::vector<Match> finditer(std::string_view s) const;
    // re.sub with a replacement template (\1, \g<name>, \g<0>, \n ...) or a
    // function; `count` 0 replaces all. A bad template throws RegexError.
    std::string sub(std::string_view repl, std::string_view s, std::size_t count = 0) const;
    std::string sub(const std::function<std::string(const Match&)>& repl, std::string_view s,
                    std::size_t count = 0) const;
    // re.split: captured groups are included in the result, as Python does
    // (a group that did not take part gives "" where Python gives None);
    // `maxsplit` 0 splits at every match.
    std::vector<std::string> split(std::string_view s, std::size_t maxsplit = 0) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
