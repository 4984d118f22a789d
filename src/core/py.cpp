// Python value semantics over Json.
#include "core/py.hpp"

#include "core/text.hpp"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace velmora {
namespace {

namespace bj = boost::json;

constexpr char HEX[] = "0123456789abcdef";

// Python's type name, for the TypeError texts of int() and float().
const char* type_name(const Json& j) {
    // Both callers deal with strings, bools and numbers first, so only the three kinds named here
    // arrive.
    switch (j.kind()) {
        case bj::kind::null:
            return "NoneType";
        case bj::kind::array:
            return "list";
        case bj::kind::object:
            return "dict";
        default:
            return "object";
    }
}

// Python str.isprintable() for one code point: everything but the "Other"
// and "Separator" categories, the blank excepted.
bool printable(char32_t cp) {
    // The blank is itself in category ZS, so it must be let through before the switch refuses that
    // group.
    if (cp == ' ') return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_ZS:
            return false;
        default:
            return true;
    }
}

// Writes exactly `digits` lower-case hex digits, highest first: kind 'x', cp 0x7F and 2 digits
// start at shift 4 and give \x7f. Bits above that width are dropped, so the caller must pick one
// that holds cp.
void append_hex_escape(std::string& out, char kind, char32_t cp, int digits) {
    out.push_back('\\');
    out.push_back(kind);
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(HEX[(cp >> shift) & 0xF]);
}

// Nested containers append to the same string, one recursion level per nesting level. Scalars
// other than strings go to py_str, which sends only containers back to repr, so the two cannot
// call each other endlessly.
void append_repr(std::string& out, const Json& j) {
    switch (j.kind()) {
        case bj::kind::string:
            out += repr_str(j.get_string());
            return;
        case bj::kind::array: {
            out.push_back('[');
            bool first = true;
            for (const Json& item : j.get_array()) {
                if (!first) out.append(", ");
                first = false;
                append_repr(out, item);
            }
            out.push_back(']');
            return;
        }
        case bj::kind::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& kv : j.get_object()) {
                if (!first) out.append(", ");
                first = false;
                out += repr_str(kv.key());
                out.append(": ");
                append_repr(out, kv.value());
            }
            out.push_back('}');
            return;
        }
        default:
            out += py_str(j);
    }
}

// ASCII only and independent of the locale; unlike std::isdigit it is also defined for a negative
// char, as UTF-8 bytes can be.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Removes the underscores Python allows between two digits ("1_000");
// nullopt when one stands anywhere else.
std::optional<std::string> without_digit_underscores(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '_') {
            out.push_back(s[i]);
            continue;
        }
        // The neighbours are looked up in the input, not in `out`, so "1__0" fails: each
        // underscore has another one beside it. The index tests refuse a leading or trailing one
        // before s[i - 1] or s[i + 1] is read.
        const bool between_digits = i > 0 && i + 1 < s.size() && is_digit(s[i - 1]) && is_digit(s[i + 1]);
        if (!between_digits) return std::nullopt;
    }
    return out;
}

// Folds only `a`, so `b` must already be lower case: "INF" matches "inf", but "inf" would not
// match "INF".
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + ('a' - 'A')) : a[i];
        if (c != b[i]) return false;
    }
    return true;
}

// Whether a decimal text whose value is outside the double range is huge
// (it overflows to infinity) rather than tiny (it underflows to zero).
bool decimal_is_huge(std::string_view s) {
    // Without an exponent part, npos is cut down to the text's length: the mantissa is then the
    // whole text and the exponent loop below does not run.
    const std::size_t e_at = std::min(s.find_first_of("eE"), s.size());
    const std::string_view mantissa = s.substr(0, e_at);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t lead = mantissa.find_first_of("123456789");
    if (lead == std::string_view::npos) return false;
    // Decimal exponent of the leading non-zero digit, plus the exponent part
    // (saturated: it only has to tell huge from tiny).
    long magnitude = lead < point ? static_cast<long>(point - lead - 1) : -static_cast<long>(lead - point);
    // "12.5e400" has its point at 2 and its lead at 0, so magnitude starts at 1 and ends at 401:
    // huge. "0.001e-400" has them at 1 and 4, starts at -3 and ends at -403: tiny.
    long exponent = 0;
    std::size_t i = e_at + 1;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    // Capping at every step keeps the product small enough for a long, however many digits the
    // exponent has.
    for (; i < s.size(); ++i) exponent = std::min(exponent * 10 + (s[i] - '0'), 1000000L);
    magnitude += negative ? -exponent : exponent;
    return magnitude > 0;
}

// A decimal float text (digits, optional fraction, optional exponent, no
// sign) in Python's float() grammar, correctly rounded.
std::optional<double> read_decimal(std::string_view s) {
    // The grammar is checked by hand before from_chars, which would also take "inf" or "nan" and
    // would stop quietly at trailing text. Digits are counted on both sides of the point, so "5."
    // and ".5" pass and "." does not.
    std::size_t i = 0;
    std::size_t digits = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) ++digits;
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && is_digit(s[i]); ++i) ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        // At least one digit must follow the e and its sign; from_chars alone would read "1e" as 1
        // and leave the "e" over.
        const std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == start) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    double d = 0.0;
    const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), d);
    // from_chars leaves d untouched when the value is out of range, so the result is chosen from
    // the text: "1e999" gives infinity and "1e-999" gives 0.0, neither being an error.
    if (err == std::errc::result_out_of_range)
        return decimal_is_huge(s) ? std::numeric_limits<double>::infinity() : 0.0;
    if (err != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return d;
}

// Strips blanks, drops underscores, takes off one sign, then tries the special words before the
// decimal grammar. A second sign, as in "+-5", reaches read_decimal and fails there for lack of
// digits.
double float_from_text(std::string_view original) {
    const std::string stripped = py_strip(original);
    const auto cleaned = without_digit_underscores(stripped);
    // A view into `cleaned`, which must outlive it. After a misplaced underscore it is empty,
    // matches no word and leaves d unset, so the error below covers that case too.
    std::string_view s = cleaned ? std::string_view(*cleaned) : std::string_view();
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    std::optional<double> d;
    if (ascii_iequals(s, "inf") || ascii_iequals(s, "infinity")) {
        d = std::numeric_limits<double>::infinity();
    } else if (ascii_iequals(s, "nan")) {
        d = std::numeric_limits<double>::quiet_NaN();
    } else if (cleaned) {
        d = read_decimal(s);
    }
    if (!d) throw ValueError("could not convert string to float: " + repr_str(original));
    // The sign is applied to the double, so "-0" gives -0.0 and "-inf" gives negative infinity.
    return negative ? -*d : *d;
}

// Tells two failures apart: text that is no decimal integer, and a well-formed integer that does
// not fit 64 bits. Both messages quote the text as it was before stripping.
std::int64_t int_from_text(std::string_view original) {
    const std::string stripped = py_strip(original);
    const auto cleaned = without_digit_underscores(stripped);
    const auto invalid = [&] {
        return ValueError("invalid literal for int() with base 10: " + repr_str(original));
    };
    if (!cleaned || cleaned->empty()) throw invalid();
    std::string_view s = *cleaned;
    const bool negative = s[0] == '-';
    if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
    // A lone sign, a second sign or a point is refused here. What passes is all digits, so
    // from_chars below can fail only by overflowing 64 bits.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) throw invalid();
    std::uint64_t magnitude = 0;
    const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    // The negative side reaches one further: "-9223372036854775808" is accepted, while the same
    // digits without the minus are refused.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (err != std::errc() || end != s.data() + s.size() || magnitude > limit)
        throw ValueError("int() result outside the 64-bit range: " + repr_str(original));
    // Negates in unsigned arithmetic: 5 becomes 2^64 - 5, which converts to -5. A magnitude of
    // 2^63 maps to the lowest int64 this way, although its positive form does not fit an int64.
    return negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
}

// NaN, infinities and large values are refused before the cast, because converting a double that
// does not fit the integer type is undefined behaviour.
std::int64_t int_from_double(double d) {
    if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(d)) throw ValueError("cannot convert float infinity to integer");
    const double t = std::trunc(d);
    // The bounds differ on purpose: -2^63 is a valid int64, while 2^63 is one more than the
    // largest. Testing the truncated value makes -0.9 come out as 0.
    if (t < -0x1p63 || t >= 0x1p63)
        throw ValueError("int() result outside the 64-bit range: " + float_repr(d));
    return static_cast<std::int64_t>(t);
}

// Exact equality of an integer and a double, as Python compares them.
bool int_equals_double(const Json& i, double d) {
    if (d != std::trunc(d)) return false;  // fractional, NaN or infinite
    // The double is turned into an integer, not the reverse: 9007199254740993 would round to
    // 9007199254740992.0 and wrongly compare equal to it. The range tests must come before the
    // cast; infinity, which equals its own truncation, is stopped by them.
    if (i.is_uint64()) return d >= 0 && d < 0x1p64 && static_cast<std::uint64_t>(d) == i.get_uint64();
    const std::int64_t v = i.is_bool() ? std::int64_t{i.get_bool()} : i.get_int64();
    return d >= -0x1p63 && d < 0x1p63 && static_cast<std::int64_t>(d) == v;
}

// Expects two values for which is_number holds. Doubles are handled first, so the integer branches
// below never read a double as an integer.
bool numbers_equal(const Json& a, const Json& b) {
    if (a.is_double() && b.is_double()) return a.get_double() == b.get_double();
    if (b.is_double()) return int_equals_double(a, b.get_double());
    if (a.is_double()) return int_equals_double(b, a.get_double());
    // Valid only for a bool or an int64, so each use below comes after uint64 has been ruled out
    // for that operand.
    const auto as_int = [](const Json& j) {
        return j.is_bool() ? std::int64_t{j.get_bool()} : j.get_int64();
    };
    if (a.is_uint64() && b.is_uint64()) return a.get_uint64() == b.get_uint64();
    // The sign test must precede the cast: -1 converts to 2^64 - 1 and would equal that uint64.
    if (a.is_uint64()) return as_int(b) >= 0 && static_cast<std::uint64_t>(as_int(b)) == a.get_uint64();
    if (b.is_uint64()) return as_int(a) >= 0 && static_cast<std::uint64_t>(as_int(a)) == b.get_uint64();
    return as_int(a) == as_int(b);
}

// round() to a negative number of digits: half to even on the exact integer
// part, with the fraction breaking a tie upwards.
double round_to_tens(double x, int tens) {
    // Room enough for the integer part of the largest double, which has 309 digits.
    char buf[400];
    const double whole = std::trunc(std::fabs(x));
    const auto r = std::to_chars(buf, buf + sizeof buf, whole, std::chars_format::fixed, 0);
    std::string digits(buf, r.ptr);
    // Pads so that at least one digit is kept: 7 with tens = 1 becomes "07", keeping "0" and
    // dropping "7", which rounds up to 10.
    if (digits.size() <= static_cast<std::size_t>(tens)) digits.insert(0, tens + 1 - digits.size(), '0');
    const std::size_t keep = digits.size() - static_cast<std::size_t>(tens);
    std::string kept = digits.substr(0, keep);
    const char first_dropped = digits[keep];
    // The digits after the first dropped one and the fraction cut off by trunc both decide whether
    // a 5 is an exact tie. With tens = 2, 250 stays at 200 because 2 is even, 350 goes to 400, and
    // 250.5 is past the tie and goes to 300.
    const bool rest_nonzero =
        digits.find_first_not_of('0', keep + 1) != std::string::npos || std::fabs(x) != whole;
    const bool odd = (kept.back() - '0') % 2 == 1;
    if (first_dropped > '5' || (first_dropped == '5' && (rest_nonzero || odd))) {
        // Carries by hand through trailing nines: 196 with tens = 1 keeps "19", which becomes
        // "20". For 996 the kept "99" turns into "00" with k at 0, so a leading 1 is added and the
        // result is 1000.
        std::size_t k = kept.size();
        while (k > 0 && kept[k - 1] == '9') kept[--k] = '0';
        if (k == 0)
            kept.insert(0, 1, '1');
        else
            ++kept[k - 1];
    }
    // Reading "20e1" as text gives the nearest double in one correctly rounded step, where
    // multiplying by a power of ten could round twice. 1.7e308 with tens = 308 becomes "2e308",
    // which no double holds, hence the error.
    const std::string text = kept + "e" + std::to_string(tens);
    double d = 0.0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (err == std::errc::result_out_of_range) throw ValueError("rounded value too large to represent");
    // signbit also sees the sign of a result that rounds to zero: -4.0 to the nearest ten gives
    // -0.0.
    return std::signbit(x) ? -d : d;
}

}  // namespace

bool truthy(const Json& j) {
    switch (j.kind()) {
        case bj::kind::null:
            return false;
        case bj::kind::bool_:
            return j.get_bool();
        case bj::kind::int64:
            return j.get_int64() != 0;
        case bj::kind::uint64:
            return j.get_uint64() != 0;
        case bj::kind::double_:
            // NaN compares unequal to zero and so counts as true; -0.0 counts as false.
            return j.get_double() != 0.0;
        case bj::kind::string:
            return !j.get_string().empty();
        case bj::kind::array:
            return !j.get_array().empty();
        case bj::kind::object:
            return !j.get_object().empty();
    }
    return false;
}

std::string py_str(const Json& j) {
    switch (j.kind()) {
        case bj::kind::null:
            return "None";
        case bj::kind::bool_:
            return j.get_bool() ? "True" : "False";
        case bj::kind::int64:
            return std::to_string(j.get_int64());
        case bj::kind::uint64:
            return std::to_string(j.get_uint64());
        case bj::kind::double_:
            return float_repr(j.get_double());
        case bj::kind::string:
            // Only a text at the top level comes out bare. Inside a container it passes through
            // repr and gets quotes: "a" gives a, but ["a"] gives ['a'].
            return std::string(j.get_string());
        case bj::kind::array:
        case bj::kind::object:
            return repr(j);
    }
    return {};
}

std::string repr(const Json& j) {
    std::string out;
    append_repr(out, j);
    return out;
}

std::string repr_str(std::string_view s) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    // Double quotes are chosen only when they save escaping: the text holds a single quote and no
    // double one. With both present, single quotes are used and the inner single ones are escaped.
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back(quote);
    std::size_t i = 0;
    while (i < s.size()) {
        utf8proc_int32_t c = 0;
        // Yields the length in bytes of the character decoded at i, or a negative value for
        // invalid UTF-8. That case must be caught before n is converted to size_t and added to i.
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        static_cast<utf8proc_ssize_t>(s.size() - i), &c);
        if (n <= 0) {
            // An undecodable byte shows as Python shows it after reading
            // with surrogateescape: the lone surrogate U+DC80..U+DCFF.
            append_hex_escape(out, 'u', 0xDC00 + static_cast<unsigned char>(s[i]), 4);
            ++i;
            continue;
        }
        const auto cp = static_cast<char32_t>(c);
        if (cp == static_cast<char32_t>(quote) || cp == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == '\t') {
            out.append("\\t");
        } else if (cp == '\n') {
            out.append("\\n");
        } else if (cp == '\r') {
            out.append("\\r");
        } else if (cp < 0x80 ? (cp < ' ' || cp == 0x7F) : !printable(cp)) {
            if (cp < 0x100)
                append_hex_escape(out, 'x', cp, 2);
            else if (cp < 0x10000)
                append_hex_escape(out, 'u', cp, 4);
            else
                append_hex_escape(out, 'U', cp, 8);
        } else {
            // Copies the character's original bytes, so printable non-ASCII text stays UTF-8.
            out.append(s.data() + i, static_cast<std::size_t>(n));
        }
        i += static_cast<std::size_t>(n);
    }
    out.push_back(quote);
    return out;
}

// Takes the shortest scientific form apart into sign, digits and exponent, then lays the digits
// out again. NaN and the infinities must leave first, since their text has no exponent to find.
void append_float_repr(std::string& out, double d) {
    if (std::isnan(d)) {
        out.append("nan");
        return;
    }
    if (std::isinf(d)) {
        out.append(d < 0 ? "-inf" : "inf");
        return;
    }
    // The shortest digits that read back as `d`, laid out as Python's repr:
    // positional from 1e-4 up to 1e16, exponent form outside.
    char sci[32];
    // Without a precision, to_chars gives the fewest digits that read back as d: 1234.5 becomes
    // "1.2345e+03". The longest such text has 24 characters, so the buffer suffices.
    const auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    const std::string_view text(sci, static_cast<std::size_t>(r.ptr - sci));
    const std::size_t e_at = text.find('e');
    std::string_view mantissa = text.substr(0, e_at);
    int exponent = 0;
    // The integer from_chars accepts a minus but no plus, so a plus is stepped over and a minus is
    // left in place.
    std::from_chars(text.data() + e_at + (text[e_at + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    // Taken from the text and not from d < 0, so -0.0 keeps its sign and is written "-0.0".
    if (mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    // A double needs at most 17 significant digits to read back exactly, so these always fit.
    char digits[20];
    std::size_t n = 0;
    for (const char c : mantissa) {
        if (c != '.') digits[n++] = c;
    }
    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits + 1, n - 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int mag = std::abs(exponent);
        // The exponent has at least two digits, as in "1e-05"; three-digit ones such as "1e+100"
        // are written as they are.
        if (mag < 10) out.push_back('0');
        out.append(std::to_string(mag));
    } else if (exponent < 0) {
        // 0.00012 arrives as digits "12" and exponent -4: three zeros follow the point, then the
        // digits.
        out.append("0.");
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits, n);
    } else {
        // Exponent 3 means four digits before the point. 1500.0 has only "15", so two zeros and
        // ".0" are added; 1234.5 has "12345", which is split after the fourth digit.
        const auto int_digits = static_cast<std::size_t>(exponent) + 1;
        if (n <= int_digits) {
            out.append(digits, n);
            out.append(int_digits - n, '0');
            out.append(".0");
        } else {
            out.append(digits, int_digits);
            out.push_back('.');
            out.append(digits + int_digits, n - int_digits);
        }
    }
}

std::string float_repr(double d) {
    std::string out;
    append_float_repr(out, d);
    return out;
}

std::int64_t py_int(const Json& j) {
    switch (j.kind()) {
        case bj::kind::bool_:
            return j.get_bool() ? 1 : 0;
        case bj::kind::int64:
            return j.get_int64();
        case bj::kind::uint64:
            // Compared as unsigned, because the cast below would turn a larger value into a
            // negative number.
            if (j.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw ValueError("int() result outside the 64-bit range: " + std::to_string(j.get_uint64()));
            return static_cast<std::int64_t>(j.get_uint64());
        case bj::kind::double_:
            return int_from_double(j.get_double());
        case bj::kind::string:
            return int_from_text(j.get_string());
        default:
            throw ValueError(
                std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                type_name(j) + "'");
    }
}

double py_float(const Json& j) {
    // Texts need their own branch: as_double parses nothing and answers nullopt for them, which
    // here would end in the type error.
    if (j.is_string()) return float_from_text(j.get_string());
    if (const auto d = as_double(j)) return *d;
    throw ValueError(std::string("float() argument must be a string or a real number, not '") + type_name(j) +
                     "'");
}

bool is_number(const Json& j, bool bool_counts) {
    return j.is_int64() || j.is_uint64() || j.is_double() || (bool_counts && j.is_bool());
}

std::optional<double> as_double(const Json& j) {
    switch (j.kind()) {
        case bj::kind::bool_:
            return j.get_bool() ? 1.0 : 0.0;
        case bj::kind::int64:
            // Beyond 2^53 not every integer has a double of its own, so large values may be
            // rounded; numbers_equal therefore does not go through this function.
            return static_cast<double>(j.get_int64());
        case bj::kind::uint64:
            return static_cast<double>(j.get_uint64());
        case bj::kind::double_:
            return j.get_double();
        default:
            return std::nullopt;
    }
}

bool py_equal(const Json& a, const Json& b) {
    // Numbers come before the kind test, since 1, 1.0 and true are of different kinds and still
    // equal. Past that test both sides share one kind, and no number is left for the switch.
    if (is_number(a) && is_number(b)) return numbers_equal(a, b);
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case bj::kind::null:
            return true;
        case bj::kind::string:
            return a.get_string() == b.get_string();
        case bj::kind::array: {
            const auto& x = a.get_array();
            const auto& y = b.get_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!py_equal(x[i], y[i])) return false;
            }
            return true;
        }
        case bj::kind::object: {
            const auto& x = a.get_object();
            const auto& y = b.get_object();
            if (x.size() != y.size()) return false;
            // Member order does not matter. With equal sizes and unique keys, finding every key of
            // x in y with an equal value also rules out extra members in y.
            for (const auto& kv : x) {
                const auto* other = y.if_contains(kv.key());
                if (!other || !py_equal(kv.value(), *other)) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

double py_round(double x, int ndigits) {
    // Beyond these digit counts every double rounds to itself or to zero
    // (CPython's NDIGITS_MAX and NDIGITS_MIN).
    constexpr int max_digits = 323;
    constexpr int min_digits = -308;
    // Non-finite values must leave before the next line, where 0.0 times infinity would give NaN.
    if (!std::isfinite(x) || ndigits > max_digits) return x;
    // The product is a zero that carries the sign of x.
    if (ndigits < min_digits) return 0.0 * x;
    if (ndigits < 0) return round_to_tens(x, -ndigits);
    // to_chars with a precision rounds the exact binary value, ties to even.
    char buf[720];
    // 2.5 to 0 digits gives "2". 2.675 to 2 digits gives "2.67", because the stored double lies
    // slightly below the written decimal. The longest text, 309 integer digits, a sign, a point
    // and 323 decimals, fits the buffer.
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, ndigits);
    double d = 0.0;
    std::from_chars(buf, r.ptr, d);
    return d;
}

// Nothing is converted: a number under the key gives `def`, not its text. The result is a copy,
// independent of obj.
std::string get_str(const JsonObject& obj, std::string_view key, std::string_view def) {
    const Json* v = obj.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string(def);
}

std::int64_t get_int(const JsonObject& obj, std::string_view key, std::int64_t def) {
    const Json* v = obj.if_contains(key);
    if (!v) return def;
    if (v->is_int64()) return v->get_int64();
    // A JSON integer may be held as uint64, so one that fits int64 is accepted. Larger ones,
    // doubles such as 3.0 and bools all give `def`, where py_int would convert or throw.
    if (v->is_uint64() &&
        v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v->get_uint64());
    return def;
}

double get_double(const JsonObject& obj, std::string_view key, double def) {
    const Json* v = obj.if_contains(key);
    // Integers are accepted and converted, but bools are shut out by the false argument. Passing
    // this test also guarantees that as_double below holds a value.
    if (!v || !is_number(*v, false)) return def;
    return *as_double(*v);
}

bool get_bool(const JsonObject& obj, std::string_view key, bool def) {
    const Json* v = obj.if_contains(key);
    // Only a real bool counts: 0, 1 or "true" give `def`, unlike with truthy.
    return v && v->is_bool() ? v->get_bool() : def;
}

// The pointer refers to the value inside obj, so it is valid only while obj lives and that member
// is not replaced or removed. A missing member and one of another type both give nullptr, which
// callers must test for.
const JsonObject* get_object(const JsonObject& obj, std::string_view key) {
    const Json* v = obj.if_contains(key);
    return v && v->is_object() ? &v->get_object() : nullptr;
}

// Follows the same lifetime and nullptr rules as get_object; an empty array still gives a valid
// pointer.
const JsonArray* get_array(const JsonObject& obj, std::string_view key) {
    const Json* v = obj.if_contains(key);
    return v && v->is_array() ? &v->get_array() : nullptr;
}

}  // namespace velmora
