/*
 * Parses version texts and orders them, and works out which channel and server address an update
 * check uses. Parsing strips the text, scans it once into views, then builds digit strings without
 * leading zeros; comparison relies on that form, because it looks at lengths before characters.
 * Numbers stay text throughout, so no version part can overflow. The newer and below tests both go
 * through compare_semver, and a text that does not parse raises ValueError through them. The two
 * resolve functions keep no state and do not parse versions.
 */
#include "updater/semver.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

#include <cstdlib>
#include <optional>

namespace velmora::updater {
namespace {

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

bool is_identifier_char(char ch) {
    return is_digit(ch) || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '.' || ch == '-';
}

// The parts of a text that matches
//   ^v?([0-9]+)\.([0-9]+)\.([0-9]+)(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$
// Only ASCII digits count as digits. The grammar needs no backtracking, so a
// scan from the left decides it; bytes outside ASCII never match.
struct Matched {
    // Views into the text given to match_semver, which must outlive this struct; parse_semver
    // keeps its stripped copy in a local for that reason.
    std::string_view major, minor, patch;
    std::optional<std::string_view> prerelease;
};

std::optional<Matched> match_semver(std::string_view s) {
    std::size_t i = 0;
    // Takes the longest run from i and moves i past it. In "v1.02.3-beta.1+b5" the pre-release run
    // stops at '+', giving 1, 02, 3 and beta.1.
    const auto run = [&](auto accept) {
        const std::size_t start = i;
        while (i < s.size() && accept(s[i])) ++i;
        return s.substr(start, i - start);
    };
    if (i < s.size() && s[i] == 'v') ++i;
    Matched m;
    std::string_view* numbers[] = {&m.major, &m.minor, &m.patch};
    for (int n = 0; n < 3; ++n) {
        *numbers[n] = run(is_digit);
        if (numbers[n]->empty()) return std::nullopt;
        if (n < 2) {
            if (i >= s.size() || s[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i < s.size() && s[i] == '-') {
        ++i;
        m.prerelease = run(is_identifier_char);
        if (m.prerelease->empty()) return std::nullopt;
    }
    if (i < s.size() && s[i] == '+') {
        ++i;
        // Build text is checked but not kept, so 1.0.0+a and 1.0.0+b compare equal.
        if (run(is_identifier_char).empty()) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    return m;
}

// The version text inside single quotes, with backslashes, quotes and control
// characters escaped so the message shows exactly what was received.
std::string single_quoted(std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "'";
    for (const char ch : s) {
        // A plain char may be signed, and a UTF-8 byte above 0x7F would then be negative and pass
        // for a control character.
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '\\' || ch == '\'') {
            out += '\\';
            out += ch;
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += HEX[u >> 4];
            out += HEX[u & 15];
        } else {
            out += ch;
        }
    }
    return out + "'";
}

std::string strip_leading_zeros(std::string_view digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Digit strings without leading zeros: the longer is larger, else the text decides.
int compare_numeric(const std::string& a, const std::string& b) {
    // 9 against 10 is settled by length, where plain text order would put 10 first.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    // std::string::compare promises only a sign, while is_newer_version and is_version_below test
    // for exactly 1 and -1.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_ids(const PrereleaseId& a, const PrereleaseId& b) {
    // Numeric identifiers rank below alphanumeric ones, so 1.0.0-1 comes before 1.0.0-alpha.
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    if (a.kind == 0) return compare_numeric(a.value, b.value);
    const int c = a.value.compare(b.value);  // byte order of ASCII text = code-point order
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

SemVer parse_semver(std::string_view ver) {
    const std::string stripped = py_strip(ver);
    const auto m = match_semver(stripped);
    if (!m) throw ValueError("Invalid SemVer string: " + single_quoted(ver));
    SemVer v{strip_leading_zeros(m->major), strip_leading_zeros(m->minor), strip_leading_zeros(m->patch), {}};
    if (!m->prerelease) return v;
    const std::string_view pre = *m->prerelease;
    std::size_t start = 0;
    while (true) {
        const auto dot = pre.find('.', start);
        // Without a further dot the count is npos minus start, which substr cuts to the end of the
        // text.
        const std::string_view piece = pre.substr(start, dot - start);
        // The scan accepts dots anywhere in the pre-release, so "a..b" gets this far and is
        // refused here.
        if (piece.empty()) throw ValueError("Empty prerelease identifier in " + single_quoted(ver));
        if (all_digits(piece)) {
            v.prerelease.push_back({0, strip_leading_zeros(piece)});
        } else {
            v.prerelease.push_back({1, std::string(piece)});
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return v;
}

int compare_semver(std::string_view a, std::string_view b) {
    const SemVer va = parse_semver(a);
    const SemVer vb = parse_semver(b);
    for (const auto part : {&SemVer::major, &SemVer::minor, &SemVer::patch}) {
        if (const int c = compare_numeric(va.*part, vb.*part); c != 0) return c;
    }
    // A release ranks above its own pre-releases: 1.0.0 against 1.0.0-rc.1 gives 1.
    if (va.prerelease.empty() || vb.prerelease.empty()) {
        if (va.prerelease.empty() && vb.prerelease.empty()) return 0;
        return va.prerelease.empty() ? 1 : -1;
    }
    const std::size_t n = std::min(va.prerelease.size(), vb.prerelease.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (const int c = compare_ids(va.prerelease[i], vb.prerelease[i]); c != 0) return c;
    }
    if (va.prerelease.size() == vb.prerelease.size()) return 0;
    // With all shared identifiers equal, the shorter list is lower: beta comes before beta.1.
    return va.prerelease.size() < vb.prerelease.size() ? -1 : 1;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
    return compare_semver(candidate, current) == 1;
}

// An empty min_required does not parse and throws, so a caller holding a manifest without a
// minimum must test for that first.
bool is_version_below(std::string_view current, std::string_view min_required) {
    return compare_semver(current, min_required) == -1;
}

std::string resolve_update_url() {
    const char* env = std::getenv("VELMORA_UPDATE_URL");
    std::string url = py_strip(env ? env : "");
    if (url.empty()) url = std::string(DEFAULT_UPDATE_URL);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string resolve_update_channel(const std::optional<std::string>& configured_channel,
                                   std::string_view current_version) {
    const std::string mode = py_lower(py_strip(configured_channel.value_or("")));
    if (mode == "beta" || mode == "stable") return mode;
    const std::string version = py_lower(py_strip(current_version));
    // A plain text search, so a version that would not parse still gives an answer: 1.4.0-rc.1
    // gives beta, 1.4.0 gives stable.
    return version.find('-') != std::string::npos ? "beta" : "stable";
}

}  // namespace velmora::updater
