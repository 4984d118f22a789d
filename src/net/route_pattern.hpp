// Path patterns of routes: literal text with parameters "{name}" (one
// non-empty path segment, no "/") and "{name:path}" (the rest of the path,
// slashes included, possibly empty). A parameter fills a whole segment; a
// path parameter comes last.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::net {

using PathParams = std::vector<std::pair<std::string, std::string>>;

class RoutePattern {
public:
    // Throws std::invalid_argument for a pattern outside the forms above.
    explicit RoutePattern(std::string pattern);

    const std::string& text() const { return text_; }
    // Whether `path`, in routing_path's form (decoded segment by segment),
    // matches; fills `params` with the values as they were meant (an encoded
    // "/" inside a "{name}" segment included).
    bool match(std::string_view path, PathParams* params = nullptr) const;
    // Parameter names in order.
    std::vector<std::string> param_names() const;

private:
    struct Piece {
        std::string literal;  // when `param` is empty
        std::string param;
        bool rest = false;  // {name:path}
    };
    std::string text_;
    std::vector<Piece> pieces_;
};

}  // namespace velmora::net
