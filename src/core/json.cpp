// Parsing with correctly rounded floats and Python-compatible writing.
#include "core/json.hpp"

#include "core/py.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace velmora {
namespace {

namespace bj = boost::json;

// Length of the well-formed UTF-8 sequence at the start of `s` (its code point
// in `cp`), or 0 when the bytes there are not one: no overlong forms, no
// surrogates, nothing above U+10FFFF. Inline, since every non-ASCII character
// a text writes passes here.
std::size_t decode_utf8(std::string_view s, char32_t& cp) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    if (n == 0) return 0;
    const auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if (b0 < 0xC2 || b0 > 0xF4) return 0;
    if (b0 < 0xE0) {
        if (!cont(1)) return 0;
        cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b0 < 0xF0) {
        if (!cont(1) || !cont(2)) return 0;
        if ((b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] > 0x9F)) return 0;
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] > 0x8F)) return 0;
    cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
}

// Builds the value through Boost's value_stack (which keeps the first position
// and the last value of a repeated key) but reads every number text itself:
// Boost 1.81 rounds about one float in five wrongly, and hands integers beyond
// the 64-bit range over as floats (read here as the nearest double).
class Handler {
public:
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

    Handler(unsigned char* temp, std::size_t temp_size) : st_({}, temp, temp_size) {}

    bj::value release() { return st_.release(); }
    // Set when a number was refused: the message and where the number starts.
    const std::string& error() const { return error_; }
    const char* error_at() const { return error_at_; }

    bool on_document_begin(bj::error_code&) {
        st_.reset();
        return true;
    }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_array_begin(bj::error_code&) { return true; }
    bool on_array_end(std::size_t n, bj::error_code&) {
        st_.push_array(n);
        return true;
    }
    bool on_object_begin(bj::error_code&) { return true; }
    bool on_object_end(std::size_t n, bj::error_code&) {
        st_.push_object(n);
        return true;
    }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
        st_.push_chars(s);
        return true;
    }
    bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
        st_.push_string(s);
        return true;
    }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
        st_.push_chars(s);
        return true;
    }
    bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
        st_.push_key(s);
        return true;
    }
    // parse hands over the whole text at once, so every number arrives in
    // one piece.
    bool on_number_part(bj::string_view, bj::error_code&) { return true; }
    bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
        st_.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
        st_.push_uint64(u);
        return true;
    }
    bool on_double(double boost_value, bj::string_view s, bj::error_code& ec) {
        const std::string_view text(s.data(), s.size());
        double d = 0.0;
        const auto err = std::from_chars(text.data(), text.data() + text.size(), d).ec;
        const bool integer = text.find_first_of(".eE") == std::string_view::npos;
        if (integer && err == std::errc::result_out_of_range) {
            // An integer beyond the 64-bit range (Python's have no limit)
            // reads as the nearest double, as the engine's editor reads it;
            // one beyond the double range as the largest finite one.
            d = text.front() == '-' ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
        } else if (err == std::errc::result_out_of_range) {
            // Underflow reads as zero, as in Python. Overflow is refused:
            // Python would read inf, which has no JSON form to write back.
            if (std::fabs(boost_value) >= 1.0) return refuse(ec, text.data(), "Number out of range");
            d = text.front() == '-' ? -0.0 : 0.0;
        } else if (err != std::errc()) {
            return refuse(ec, text.data(), "Invalid number");
        }
        st_.push_double(d);
        return true;
    }
    bool on_bool(bool b, bj::error_code&) {
        st_.push_bool(b);
        return true;
    }
    bool on_null(bj::error_code&) {
        st_.push_null();
        return true;
    }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

private:
    bool refuse(bj::error_code& ec, const char* at, const char* message) {
        error_ = message;
        error_at_ = at;
        ec = bj::error::exception;
        return false;
    }

    bj::value_stack st_;
    std::string error_;
    const char* error_at_ = nullptr;
};

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return s.starts_with(w); });
}

// Whether `before` ends with the escape of a leading surrogate (D800 to DBFF):
// Boost reports a missing second half as a plain syntax error.
bool follows_leading_surrogate(std::string_view before) {
    if (before.size() < 6) return false;
    const std::string_view e = before.substr(before.size() - 6);
    const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    return e[0] == '\\' && e[1] == 'u' && lower(e[2]) == 'd' &&
           std::string_view("89ab").find(lower(e[3])) != std::string_view::npos;
}

// The user-facing name of a parse failure at `pos`.
std::string describe(std::string_view text, std::size_t pos, const bj::error_code& ec,
                     std::size_t max_depth) {
    const std::string_view rest = text.substr(std::min(pos, text.size()));
    const auto byte = rest.empty() ? 0 : static_cast<unsigned char>(rest.front());
    char32_t cp = 0;
    if (byte >= 0x80 && decode_utf8(rest, cp) == 0) return "Invalid UTF-8";
    if (starts_with_any(rest, {"NaN", "Infinity", "-Infinity"})) return "NaN and Infinity are not valid JSON";
    if (ec == bj::error::too_deep) return "Nesting deeper than " + std::to_string(max_depth) + " levels";
    if (ec == bj::error::incomplete) return "Unexpected end of JSON text";
    if (ec == bj::error::illegal_leading_surrogate || ec == bj::error::illegal_trailing_surrogate ||
        ec == bj::error::expected_utf16_escape || follows_leading_surrogate(text.substr(0, pos)))
        return "Unpaired surrogate in \\u escape";
    if (ec == bj::error::expected_hex_digit) return "Invalid \\u escape";
    if (byte < 0x20 && !rest.empty() && byte != '\n' && byte != '\r' && byte != '\t')
        return "Invalid control character";
    return "Invalid JSON syntax";
}

// Boost's parser refuses any exponent beyond the int range, even where the
// number's value is plain zero ("0e4307713937", or an underflowing
// "1e-99999999999"), which Python reads as 0.0. Returns a copy of `text` with
// every such number outside strings written as a zero of the same sign,
// padded with spaces so every position stays where it was, or nothing when
// there is none. A huge positive exponent of a non-zero number is left as it
// is: it overflows and is refused.
std::optional<std::string> zero_huge_exponents(std::string_view text) {
    constexpr long long BOOST_EXP_LIMIT = 214748364;
    std::optional<std::string> out;
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
            continue;
        }
        if (c != '-' && !digit(i)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        const bool negative = c == '-';
        if (negative) ++i;
        bool nonzero = false;
        for (; digit(i) || (i < text.size() && text[i] == '.'); ++i) nonzero |= text[i] >= '1' && text[i] <= '9';
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            const bool exp_negative = i < text.size() && text[i] == '-';
            if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
            long long exp = 0;
            for (; digit(i); ++i) exp = std::min(exp * 10 + (text[i] - '0'), BOOST_EXP_LIMIT + 1);
            if (exp > BOOST_EXP_LIMIT && (!nonzero || exp_negative)) {
                if (!out) out.emplace(text);
                const std::string_view zero = negative ? "-0.0" : "0.0";
                out->replace(start, i - start, std::string(zero) + std::string(i - start - zero.size(), ' '));
            }
        }
    }
    return out;
}

[[noreturn]] void fail_at(std::string_view text, std::size_t pos, const std::string& what) {
    pos = std::min(pos, text.size());
    const std::string_view before = text.substr(0, pos);
    const auto line = std::count(before.begin(), before.end(), '\n') + 1;
    const auto nl = before.rfind('\n');
    const auto column = nl == std::string_view::npos ? pos + 1 : pos - nl;
    throw JsonError(what + ": line " + std::to_string(line) + " column " + std::to_string(column) +
                        " (char " + std::to_string(pos) + ")",
                    pos);
}

// Bytes a text writes as they are: printable ASCII other than the quotation
// mark and the reverse solidus. Other bytes need an escape or, from 0x80, a
// check of their UTF-8 sequence. DEL is escaped only with ensure_ascii.
constexpr std::array<bool, 256> plain_bytes(bool ensure_ascii) {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x7F; ++c) t[c] = c != '"' && c != '\\';
    t[0x7F] = !ensure_ascii;
    return t;
}
constexpr auto PLAIN_ASCII = plain_bytes(true);
constexpr auto PLAIN_UTF8 = plain_bytes(false);

constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, char32_t unit) {
    const char esc[6] = {
        '\\', 'u', HEX[(unit >> 12) & 0xF], HEX[(unit >> 8) & 0xF], HEX[(unit >> 4) & 0xF], HEX[unit & 0xF]};
    out.append(esc, sizeof esc);
}

// Python json.dumps over one value, appending to the caller's buffer.
class Writer {
public:
    Writer(const DumpOptions& opts, std::string& out)
        : out_(out),
          indent_(opts.indent ? std::max(*opts.indent, 0) : -1),
          item_sep_(opts.separators ? opts.separators->first
                    : opts.indent   ? ","
                                    : ", "),
          key_sep_(opts.separators ? opts.separators->second : ": "),
          sort_keys_(opts.sort_keys),
          ensure_ascii_(opts.ensure_ascii),
          plain_(opts.ensure_ascii ? PLAIN_ASCII : PLAIN_UTF8) {}

    void value(const Json& v, int level) {
        switch (v.kind()) {
            case bj::kind::null:
                out_.append("null", 4);
                break;
            case bj::kind::bool_:
                v.get_bool() ? out_.append("true", 4) : out_.append("false", 5);
                break;
            case bj::kind::int64:
                integer(v.get_int64());
                break;
            case bj::kind::uint64:
                integer(v.get_uint64());
                break;
            case bj::kind::double_:
                number(v.get_double());
                break;
            case bj::kind::string:
                string(v.get_string());
                break;
            case bj::kind::array:
                array(v.get_array(), level);
                break;
            case bj::kind::object:
                object(v.get_object(), level);
                break;
        }
    }

private:
    template <class Int>
    void integer(Int i) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, i);
        out_.append(buf, r.ptr);
    }

    void number(double d) {
        if (!std::isfinite(d)) throw JsonError("Out of range float values are not JSON compliant");
        append_float_repr(out_, d);
    }

    void newline(int level) {
        if (indent_ < 0) return;
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(indent_) * static_cast<std::size_t>(level), ' ');
    }

    void array(const JsonArray& a, int level) {
        if (a.empty()) {
            out_.append("[]", 2);
            return;
        }
        out_.push_back('[');
        bool first = true;
        for (const Json& item : a) {
            if (!first) out_.append(item_sep_);
            first = false;
            newline(level + 1);
            value(item, level + 1);
        }
        newline(level);
        out_.push_back(']');
    }

    void member(const bj::key_value_pair& kv, bool first, int level) {
        if (!first) out_.append(item_sep_);
        newline(level + 1);
        string(kv.key());
        out_.append(key_sep_);
        value(kv.value(), level + 1);
    }

    void object(const JsonObject& o, int level) {
        if (o.empty()) {
            out_.append("{}", 2);
            return;
        }
        out_.push_back('{');
        if (sort_keys_) {
            // Byte order of UTF-8 is code point order, Python's str order.
            std::vector<const bj::key_value_pair*> members;
            members.reserve(o.size());
            for (const auto& kv : o) members.push_back(&kv);
            std::sort(members.begin(), members.end(),
                      [](const auto* a, const auto* b) { return a->key() < b->key(); });
            for (std::size_t i = 0; i < members.size(); ++i) member(*members[i], i == 0, level);
        } else {
            bool first = true;
            for (const auto& kv : o) {
                member(kv, first, level);
                first = false;
            }
        }
        newline(level);
        out_.push_back('}');
    }

public:
    void string(std::string_view s) {
        out_.push_back('"');
        const std::array<bool, 256>& plain = plain_;
        const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
        std::size_t start = 0;  // s[start, i) is written as it stands
        std::size_t i = 0;
        while (i < s.size()) {
            const unsigned char c = bytes[i];
            if (plain[c]) {
                ++i;
                continue;
            }
            // Two-byte sequences (Cyrillic among them) checked in place.
            if (!ensure_ascii_ && c >= 0xC2 && c < 0xE0 && i + 1 < s.size() && (bytes[i + 1] & 0xC0) == 0x80) {
                i += 2;
                continue;
            }
            if (c < 0x80) {
                out_.append(s.data() + start, i - start);
                escape(c);
                start = ++i;
                continue;
            }
            char32_t cp = 0;
            const std::size_t n = decode_utf8(s.substr(i), cp);
            if (n == 0) throw JsonError("Text is not valid UTF-8");
            if (ensure_ascii_) {
                out_.append(s.data() + start, i - start);
                if (cp < 0x10000) {
                    append_u_escape(out_, cp);
                } else {
                    cp -= 0x10000;
                    append_u_escape(out_, 0xD800 + (cp >> 10));
                    append_u_escape(out_, 0xDC00 + (cp & 0x3FF));
                }
                start = i + n;
            }
            i += n;
        }
        out_.append(s.data() + start, i - start);
        out_.push_back('"');
    }

private:
    void escape(unsigned char c) {
        switch (c) {
            case '"':
                out_.append("\\\"", 2);
                break;
            case '\\':
                out_.append("\\\\", 2);
                break;
            case '\n':
                out_.append("\\n", 2);
                break;
            case '\r':
                out_.append("\\r", 2);
                break;
            case '\t':
                out_.append("\\t", 2);
                break;
            case '\b':
                out_.append("\\b", 2);
                break;
            case '\f':
                out_.append("\\f", 2);
                break;
            default:
                append_u_escape(out_, c);
        }
    }

    std::string& out_;
    const int indent_;  // -1: no indentation
    const std::string item_sep_;
    const std::string key_sep_;
    const bool sort_keys_;
    const bool ensure_ascii_;
    const std::array<bool, 256>& plain_;
};
}  // namespace

Json parse(std::string_view text, const ParseOptions& opts) {
    if (text.starts_with("\xEF\xBB\xBF")) fail_at(text, 0, "Unexpected UTF-8 BOM (decode using utf-8-sig)");
    bj::parse_options popts;
    popts.max_depth = opts.max_depth;
    unsigned char temp[4096];
    bj::basic_parser<Handler> parser(popts, temp, sizeof temp);
    bj::error_code ec;
    const std::size_t n = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) {
        const Handler& h = parser.handler();
        if (!h.error().empty())
            fail_at(text, static_cast<std::size_t>(h.error_at() - text.data()), h.error());
        if (ec == bj::error::exponent_overflow) {
            if (const auto zeroed = zero_huge_exponents(text)) return parse(*zeroed, opts);
            // Reported where the number starts, as every other refused number.
            std::size_t start = std::min(n, text.size());
            while (start > 0 && std::string_view("0123456789+-.eE").find(text[start - 1]) != std::string_view::npos)
                --start;
            fail_at(text, start, "Number out of range");
        }
        fail_at(text, n, describe(text, n, ec, opts.max_depth));
    }
    if (n != text.size()) fail_at(text, n, "Extra data");
    return parser.handler().release();
}

std::string dumps(const Json& value, const DumpOptions& opts) {
    std::string out;
    out.reserve(4096);
    Writer(opts, out).value(value, 0);
    return out;
}

namespace {

const DumpOptions& compact_options() {
    static const DumpOptions opts = [] {
        DumpOptions o;
        o.separators = {{",", ":"}};
        o.ensure_ascii = false;
        return o;
    }();
    return opts;
}

}  // namespace

std::string dumps_compact(const Json& value) {
    return dumps(value, compact_options());
}

void append_compact(std::string& out, const Json& value) {
    Writer(compact_options(), out).value(value, 0);
}

void append_compact_string(std::string& out, std::string_view text) {
    Writer(compact_options(), out).string(text);
}

bool erase_key(JsonObject& obj, std::string_view key) {
    // object::stable_erase shifts the later members down, keeping their order
    // (plain erase would move the last member into the gap).
    return obj.stable_erase(key) != 0;
}

}  // namespace velmora
