/*
 * Prepares outside text for regex searches and runs them so that a search failing midway reads as
 * no match. Text is first brought to valid UTF-8, which found and first_match rely on; name_search
 * does this itself and then calls found. Its compiled patterns are shared by all callers and
 * guarded by a mutex.
 */
#include "catalog/name_match.hpp"

#include "catalog/families.hpp"
#include "core/text.hpp"
#include "net/url_codec.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace velmora::catalog {

std::string utf8_text(std::string_view text) {
    return valid_utf8(text) ? std::string(text) : net::utf8_replace_invalid(text);
}

namespace {

std::string valid(std::string s) {
    if (valid_utf8(s)) return s;
    return net::utf8_replace_invalid(s);
}

}  // namespace

// Lower-casing keeps invalid bytes as they are and U+FFFD has no case, so
// lower-casing before the replacement gives the same text.
std::string hint_text(std::string_view text) {
    return valid(py_lower(text));
}

std::string hint_base(std::string_view name) {
    return valid(base_name(name));
}

bool found(const Regex& re, std::string_view text) {
    try {
        return re.found(text, true);
    } catch (const RegexError&) {
        return false;
    }
}

std::optional<std::string> first_match(const Regex& re, std::string_view text) {
    try {
        // A match of zero length gives an empty string, which differs from no match.
        if (auto m = re.search(text)) return m->group(0);
    } catch (const RegexError&) {
    }
    return std::nullopt;
}

bool name_search(std::string_view pattern, std::string_view text) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Regex>, std::less<>> compiled;
    const Regex* re = nullptr;
    {
        std::lock_guard lock(mutex);
        auto it = compiled.find(pattern);
        if (it == compiled.end())
            it = compiled.emplace(std::string(pattern), std::make_unique<Regex>(pattern)).first;
        // The pointer stays good after the lock is released, since entries are not erased or
        // replaced; the search itself then holds up no other caller.
        re = it->second.get();
    }
    return found(*re, utf8_text(text));
}

}  // namespace velmora::catalog
