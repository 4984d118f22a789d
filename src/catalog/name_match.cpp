#include "catalog/name_match.hpp"

#include "core/text.hpp"
#include "net/url_codec.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace velmora::catalog {

std::string utf8_text(std::string_view text) {
    return valid_utf8(text) ? std::string(text) : net::utf8_replace_invalid(text);
}

bool found(const Regex& re, std::string_view text) {
    try {
        return re.search(text).has_value();
    } catch (const RegexError&) {
        return false;
    }
}

std::optional<std::string> first_match(const Regex& re, std::string_view text) {
    try {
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
        re = it->second.get();
    }
    return found(*re, utf8_text(text));
}

}  // namespace velmora::catalog
