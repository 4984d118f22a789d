// Regular expressions with Python `re` semantics (PCRE2 with UTF and UCP).
// A pattern is compiled once; every match runs under a match limit, so a
// pathological pattern or subject fails with RegexError instead of hanging.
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
    std::optional<std::string> group(std::size_t i) const { return i < groups.size() ? groups[i] : std::nullopt; }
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

    std::optional<Match> search(std::string_view s, std::size_t pos = 0) const;
    std::optional<Match> match(std::string_view s) const;      // anchored at the start
    std::optional<Match> fullmatch(std::string_view s) const;  // anchored at both ends
    std::vector<Match> finditer(std::string_view s) const;
    // re.sub with a replacement template (\1, \g<name>) or a function.
    std::string sub(std::string_view repl, std::string_view s, std::size_t count = 0) const;
    std::string sub(const std::function<std::string(const Match&)>& repl, std::string_view s,
                    std::size_t count = 0) const;
    // re.split: captured groups are included in the result, as Python does.
    std::vector<std::string> split(std::string_view s, std::size_t maxsplit = 0) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
