/*
 * Parses a route pattern once into literal and parameter pieces, then matches paths by consuming
 * them from the left, piece by piece, without backtracking. Matching relies on what the
 * constructor enforces: a parameter ends at a "/" or at the end of the pattern, and a rest
 * parameter is the last piece.
 */
#include "net/route_pattern.hpp"

#include "net/url_codec.hpp"

#include <stdexcept>

namespace velmora::net {

RoutePattern::RoutePattern(std::string pattern) : text_(std::move(pattern)) {
    const auto bad = [&](const char* why) {
        return std::invalid_argument("route pattern " + text_ + ": " + why);
    };
    if (text_.empty() || text_.front() != '/') throw bad("must start with /");
    // A view into text_, which must not change while this loop runs; the pieces keep copies.
    std::string_view rest = text_;
    while (!rest.empty()) {
        const auto open = rest.find('{');
        if (open == std::string_view::npos) {
            if (rest.find('}') != std::string_view::npos) throw bad("unbalanced }");
            pieces_.push_back({std::string(rest), "", false});
            break;
        }
        if (open > 0) pieces_.push_back({std::string(rest.substr(0, open)), "", false});
        const auto close = rest.find('}', open);
        if (close == std::string_view::npos) throw bad("unbalanced {");
        std::string_view inner = rest.substr(open + 1, close - open - 1);
        bool is_rest = false;
        if (const auto colon = inner.find(':'); colon != std::string_view::npos) {
            const auto conv = inner.substr(colon + 1);
            if (conv == "path")
                is_rest = true;
            else if (conv != "str")
                throw bad("unknown converter");
            inner = inner.substr(0, colon);
        }
        if (inner.empty()) throw bad("empty parameter name");
        // A parameter fills a whole segment.
        if (open == 0
                ? (pieces_.empty() || pieces_.back().literal.empty() || pieces_.back().literal.back() != '/')
                : rest[open - 1] != '/')
            throw bad("a parameter must follow /");
        rest.remove_prefix(close + 1);
        // "/a/{x}/b" leaves "/b" here and becomes the pieces "/a/", x and "/b". After "{x:path}"
        // nothing may follow, since that piece takes all that is left.
        if (!rest.empty() && (is_rest || rest.front() != '/')) throw bad("a parameter must end its segment");
        pieces_.push_back({"", std::string(inner), is_rest});
    }
}

bool RoutePattern::match(std::string_view path, PathParams* params) const {
    PathParams found;
    for (const auto& piece : pieces_) {
        // An empty `param` marks a literal; the constructor refuses empty parameter names, so the
        // two cannot be confused.
        if (piece.param.empty()) {
            if (!path.starts_with(piece.literal)) return false;
            path.remove_prefix(piece.literal.size());
        } else if (piece.rest) {
            found.emplace_back(piece.param, routing_unescape(path));
            path = {};
        } else {
            const auto end = path.find('/');
            // Without a further "/", `end` is npos and the value is all that remains.
            const auto value = path.substr(0, end);
            if (value.empty()) return false;
            found.emplace_back(piece.param, routing_unescape(value));
            path.remove_prefix(value.size());
        }
    }
    if (!path.empty()) return false;
    // Written only on a full match, so a caller trying several patterns keeps its params untouched
    // by those that fail.
    if (params) *params = std::move(found);
    return true;
}

std::vector<std::string> RoutePattern::param_names() const {
    std::vector<std::string> out;
    for (const auto& p : pieces_)
        if (!p.param.empty()) out.push_back(p.param);
    return out;
}

}  // namespace velmora::net
