/*
 * Splits a URL by hand and uses the parts for two separate jobs: refusing download addresses that
 * break a rule, and deriving the installer's local file name. Validation strips the text, applies
 * its rules in a fixed order and returns the stripped text otherwise unchanged. The file name
 * function does not validate; it splits what it is given and falls back to a built name. Messages
 * that quote the URL go through one helper that cuts out the authority's user information.
 */
#include "updater/download_url.hpp"

#include "core/py.hpp"
#include "core/text.hpp"
#include "updater/errors.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace velmora::updater {
namespace {

constexpr std::array<std::string_view, 3> _LOOPBACK_HOSTS = {"127.0.0.1", "localhost", "::1"};

// A URL split the way Python's urllib.parse.urlparse splits it, as far as
// these rules need: scheme, authority, host and path (without query,
// fragment and ";" parameters of the last segment).
struct UrlParts {
    std::string scheme;  // lower-cased; empty when there is none
    bool has_authority = false;
    std::size_t authority_pos = 0;
    std::string authority;
    std::string host;  // without user information, brackets and port, lower-cased
    std::string path;
};

bool is_scheme_char(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '+' ||
           ch == '-' || ch == '.';
}

std::string host_of(std::string_view authority) {
    // The last "@" ends the user information, so "a@b@host" gives "host". Brackets are looked for
    // before the port's colon because an IPv6 address has colons of its own: "[::1]:8080" gives
    // "::1".
    const auto at = authority.rfind('@');
    const std::string_view hostinfo = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string_view host;
    if (const auto open = hostinfo.find('['); open != std::string_view::npos) {
        const auto close = hostinfo.find(']', open);
        // An unclosed bracket leaves no host, which the scheme-or-host rule refuses.
        if (close != std::string_view::npos) host = hostinfo.substr(open + 1, close - open - 1);
    } else {
        host = hostinfo.substr(0, hostinfo.find(':'));
    }
    return py_lower(host);
}

UrlParts split_url(std::string_view url) {
    UrlParts parts;
    std::size_t pos = 0;
    // The colon ends a scheme only when the text starts with a letter and nothing but scheme
    // characters come before it. Otherwise `pos` stays 0 and the whole text is split as authority
    // and path.
    if (const auto colon = url.find(':');
        colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]))) {
        bool valid = true;
        for (std::size_t i = 0; i < colon; ++i) valid = valid && is_scheme_char(url[i]);
        if (valid) {
            for (std::size_t i = 0; i < colon; ++i) parts.scheme += static_cast<char>(std::tolower(url[i]));
            pos = colon + 1;
        }
    }
    if (url.substr(pos, 2) == "//") {
        pos += 2;
        // With no "/", "?" or "#" after the authority the search gives npos, which min turns into
        // the end of the text.
        const auto end = std::min(url.find_first_of("/?#", pos), url.size());
        parts.has_authority = true;
        parts.authority_pos = pos;
        parts.authority = std::string(url.substr(pos, end - pos));
        parts.host = host_of(parts.authority);
        pos = end;
    }
    const std::string_view rest = url.substr(pos);
    std::string_view path = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
    const auto last_slash = path.rfind('/');
    // Only a ";" after the last slash starts parameters: "/a;b/c.exe;v=1" becomes "/a;b/c.exe".
    const auto params = path.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
    if (params != std::string_view::npos) path = path.substr(0, params);
    parts.path = std::string(path);
    return parts;
}

// The URL as messages show it: quoted, its user information left out.
std::string shown(std::string_view cleaned, const UrlParts& parts) {
    std::string text(cleaned);
    if (parts.has_authority) {
        // The authority is a straight copy of the text from authority_pos on, so offsets in one
        // hold in the other. Erasing at + 1 characters takes the "@" too: "u@h" is shown as "h".
        if (const auto at = parts.authority.rfind('@'); at != std::string::npos)
            text.erase(parts.authority_pos, at + 1);
    }
    return repr_str(text);
}

// Compares whole segments, so "/a/../b" matches and "/a..b" does not. After the last segment
// `start` is size + 1, which ends the loop.
bool has_traversal_segment(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = std::min(path.find('/', start), path.size());
        if (path.substr(start, slash - start) == "..") return true;
        start = slash + 1;
    }
    return false;
}

bool is_unsafe_filename_char(char ch) {
    // Where char is signed, bytes of non-ASCII text are negative and would count as control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(ch);
    return u < 0x20 || std::string_view(R"(<>:"/\|?*)").find(ch) != std::string_view::npos;
}

std::string replace_unsafe(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        if (is_unsafe_filename_char(ch)) ch = '_';
    }
    return out;
}

bool ends_with_exe(std::string_view name) {
    if (name.size() < 4) return false;
    std::string tail(name.substr(name.size() - 4));
    for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return tail == ".exe";
}

}  // namespace

std::string validate_download_url(std::string_view url) {
    const std::string cleaned = py_strip(url);
    if (cleaned.empty()) throw UpdateValidationError("Empty update download URL");
    const UrlParts parts = split_url(cleaned);
    // The host is tested apart from the authority because an authority such as ":443" is not empty
    // yet names no host.
    if ((parts.scheme != "https" && parts.scheme != "http") || parts.authority.empty() ||
        parts.host.empty()) {
        throw UpdateValidationError("Unsupported update URL scheme or host: " + shown(cleaned, parts));
    }
    if (parts.authority.find('@') != std::string::npos) {
        throw UpdateValidationError("Credentials are not allowed in update URL: " + shown(cleaned, parts));
    }
    // The host was lower-cased and freed of port and brackets by the split, so "LOCALHOST:8000"
    // passes this exact comparison.
    if (parts.scheme == "http" &&
        std::find(_LOOPBACK_HOSTS.begin(), _LOOPBACK_HOSTS.end(), parts.host) == _LOOPBACK_HOSTS.end()) {
        throw UpdateValidationError("Plaintext http:// is only allowed on loopback hosts: " +
                                    shown(cleaned, parts));
    }
    if (has_traversal_segment(parts.path)) {
        throw UpdateValidationError("Path traversal segment not allowed in URL: " + shown(cleaned, parts));
    }
    return cleaned;
}

std::string _safe_installer_filename(std::string_view url, std::string_view version) {
    // Unfit characters become "_" before the outer dots are cut, so "1.2/3." gives "1.2_3".
    std::string safe_version =
        py_strip_chars(replace_unsafe(py_strip(version.empty() ? "update" : version)), ".");
    // A version made of dots or white space alone has nothing left by now, hence the second
    // default.
    if (safe_version.empty()) safe_version = "update";
    const std::string fallback = "VelmoraStudio-" + safe_version + "-Update.exe";

    const std::string path = split_url(url).path;
    // A backslash counts as a separator too, so what precedes it is dropped instead of being
    // turned into part of the name.
    const auto cut = path.find_last_of("/\\");
    const std::string raw = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::string name = py_strip(replace_unsafe(raw));
    // A ".." anywhere in the name gives the fallback, so "a..exe" is not used. "setup.EXE" is kept
    // as written, because the ending is compared without regard to case.
    if (name.empty() || name == "." || name == ".." || name.find("..") != std::string::npos) return fallback;
    return ends_with_exe(name) ? name : fallback;
}

}  // namespace velmora::updater
