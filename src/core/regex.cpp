/*
 * Compiles a Python-style pattern with PCRE2 and runs it over UTF-8 text under match and heap
 * limits. The constructor rewrites the pattern, compiles it and fills an Impl that later calls
 * only read; the changing state of a match sits in match data made per call or per thread. Single
 * matches go through Impl::run and to_match, while finditer, split and both forms of sub go
 * through Impl::each, which repeats run and hands each result to a callback. A replacement
 * template is parsed once into parts, then expanded for each match.
 */
#include "core/regex.hpp"

// Must come before the header: with width 8 the unsuffixed PCRE2 names stand for the functions
// that work on bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace velmora {
namespace {

// Backtracking budget per start position. Far above what a sane pattern
// needs; a catastrophic pattern exhausts it in well under a second.
constexpr std::uint32_t MATCH_LIMIT = 10'000'000;
// Memory for the interpreter's backtracking frames, in KiB.
constexpr std::uint32_t HEAP_LIMIT_KIB = 64 * 1024;
// The JIT's stack per thread: reserved up front, committed as used.
constexpr std::size_t JIT_STACK_MAX = 8 * 1024 * 1024;

// Each thread matches on its own JIT stack, so one compiled pattern serves
// several threads at once.
pcre2_jit_stack* thread_jit_stack(void*) {
    // Ties the stack's life to the thread: it is made on the thread's first JIT match and freed
    // when the thread ends.
    struct Holder {
        pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, JIT_STACK_MAX, nullptr);
        ~Holder() { pcre2_jit_stack_free(stack); }
    };
    thread_local Holder holder;
    return holder.stack;  // null (allocation failed) falls back to the small default stack
}

std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    // A negative result means PCRE2 has no full message for the code, so the number itself is
    // reported.
    if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buf);
}

// Python's \Z (end of text only) is PCRE2's \z; PCRE2's \Z also matches
// before a final newline.
std::string translate_pattern(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        out.push_back(pattern[i]);
        // An escape is copied as a pair, so the second character is never taken for the start of
        // another one: in `\\Z` the two backslashes go together and the Z stays a literal letter.
        // The output keeps the input's length, so an error offset from PCRE2 also fits the
        // caller's pattern.
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            ++i;
            out.push_back(pattern[i] == 'Z' ? 'z' : pattern[i]);
        }
    }
    return out;
}

// Lets a unique_ptr own PCRE2's match data, so it is freed on each way out, including when run
// throws.
struct MatchDataFree {
    void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

// One part of a parsed replacement template: literal text, or a group.
struct TemplatePart {
    std::string literal;
    // -1 marks literal text; otherwise `literal` is unused and this is a group number, 0 being the
    // whole match.
    int group = -1;
};

}  // namespace

// The compiled state behind a Regex. It is written only by the constructor, and the methods here
// are const, which is what lets threads share it.
struct Regex::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    std::uint32_t groups = 0;        // capturing groups, not counting group 0
    bool jit = false;                // compiled to machine code
    std::vector<std::string> names;  // by group index, "" when unnamed

    // Also runs when the constructor throws half way; PCRE2's free functions accept the null
    // pointers left then.
    ~Impl() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }

    // Sized from the pattern, so there is an offset pair for group 0 and every capturing group.
    // to_match, expand and split index the pairs up to `groups` and rely on that.
    MatchData new_match_data() const {
        MatchData md(pcre2_match_data_create_from_pattern(code, nullptr));
        if (!md) throw std::bad_alloc();
        return md;
    }

    // One match attempt from byte `pos`; false when nothing matches.
    bool run(std::string_view s, std::size_t pos, std::uint32_t options, pcre2_match_data* md) const {
        const auto subject = reinterpret_cast<PCRE2_SPTR>(s.data());
        int rc = pcre2_match(code, subject, s.size(), pos, options, md, context);
        // The interpreter keeps its frames on the heap (up to the heap
        // limit), so it can finish what overflows the JIT's stack.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = pcre2_match(code, subject, s.size(), pos, options | PCRE2_NO_JIT, md, context);
        // Zero means that the match succeeded but the record has too few pairs for all groups,
        // which is the normal case for the single-pair record of found().
        if (rc >= 0) return true;
        if (rc == PCRE2_ERROR_NOMATCH) return false;
        // Running out of a limit leaves the answer unknown, so it must not be reported as "no
        // match".
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
            rc == PCRE2_ERROR_JIT_STACKLIMIT)
            throw RegexError("regular expression is too complex for this text (match limit reached)");
        // The UTF-8 error codes are negative and count downwards, so ERR1 is the upper bound of
        // the range and ERR21 the lower.
        if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21)
            throw RegexError("text is not valid UTF-8: " + pcre2_message(rc));
        throw RegexError("regular expression match failed: " + pcre2_message(rc));
    }

    // Copies names and group texts out of `s`, so a Match outlives the subject, the match data and
    // the Regex. `s` must be the text that `md` was filled from.
    Match to_match(std::string_view s, pcre2_match_data* md) const {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        Match m;
        m.names = names;
        m.groups.reserve(groups + 1);
        m.spans.reserve(groups + 1);
        // Offsets come in pairs: group g starts at ov[2g] and ends at ov[2g + 1]. With `(a)|(b)`
        // on "b", group 1 is unset and group 2 has the span 0 to 1.
        for (std::uint32_t g = 0; g <= groups; ++g) {
            const auto b = ov[2 * g], e = ov[2 * g + 1];
            if (b == PCRE2_UNSET) {
                m.groups.emplace_back(std::nullopt);
                m.spans.emplace_back(std::string_view::npos, std::string_view::npos);
            } else {
                m.groups.emplace_back(std::string(s.substr(b, e - b)));
                m.spans.emplace_back(b, e);
            }
        }
        return m;
    }

    // Calls fn(match_data) for successive matches, at most `limit` (0: all).
    // Empty matches follow Python 3.7+: after an empty match the next one
    // may start at the same place only when it is not empty.
    template <class Fn>
    void each(std::string_view s, std::size_t limit, Fn&& fn) const {
        // One record serves the whole loop and the next match overwrites it, so `fn` must copy
        // what it wants to keep. It must not match into the record either, as the offsets are read
        // again after the call.
        auto md = new_match_data();
        std::size_t pos = 0, count = 0;
        bool checked = false, after_empty = false;
        // `pos` may equal the size: an empty match at the very end still counts.
        while (pos <= s.size() && (limit == 0 || count < limit)) {
            // The first run starts at byte 0 and checks the whole text as UTF-8; repeating that
            // for each match would make the loop quadratic.
            std::uint32_t options = checked ? PCRE2_NO_UTF_CHECK : 0;
            if (after_empty) options |= PCRE2_NOTEMPTY_ATSTART;
            // The search itself moves on through the text, so a failure means that nothing is
            // left, also after an empty match. With `x*` on "axb" the spans are 0-0, 1-2, 2-2 and
            // 3-3, and then the run from 3 finds no non-empty match.
            if (!run(s, pos, options, md.get())) break;
            checked = true;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
            fn(md.get());
            ++count;
            after_empty = ov[0] == ov[1];
            pos = ov[1];
        }
    }

    // Starts at 1 because group 0 has no name. Unnamed groups hold "", so an empty `name` would
    // equal one of them; parse_template refuses empty names before asking.
    int group_index(std::string_view name) const {
        for (std::size_t i = 1; i < names.size(); ++i)
            if (names[i] == name) return static_cast<int>(i);
        return -1;
    }

    std::vector<TemplatePart> parse_template(std::string_view repl) const;
    std::string expand(const std::vector<TemplatePart>& parts, std::string_view s,
                       pcre2_match_data* md) const;
};

// to_match fills `names` and `groups` to the same length, so an index found in one is valid in the
// other. A known group that took no part gives nullopt; only an unknown name throws.
std::optional<std::string> Match::named(std::string_view name) const {
    for (std::size_t i = 1; i < names.size(); ++i)
        if (names[i] == name) return groups[i];
    throw RegexError("no such group: " + std::string(name));
}

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
    // ALT_CIRCUMFLEX: in multi-line mode "^" also matches after a final
    // newline, as in Python. ALT_BSUX: \uXXXX escapes, as in Python.
    std::uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;
    // UCP makes \w, \d, \s and \b go by Unicode properties, as Python does for text unless ASCII
    // is asked for.
    if (!(flags & ASCII)) options |= PCRE2_UCP;
    if (flags & IGNORECASE) options |= PCRE2_CASELESS;
    if (flags & MULTILINE) options |= PCRE2_MULTILINE;
    if (flags & DOTALL) options |= PCRE2_DOTALL;
    if (flags & VERBOSE) options |= PCRE2_EXTENDED;

    const std::string translated = translate_pattern(pattern);
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options,
                                &error, &offset, nullptr);
    if (!impl_->code)
        throw RegexError("invalid regular expression: " + pcre2_message(error) + " at position " +
                         std::to_string(offset));
    // Optional: the interpreter runs when it fails.
    impl_->jit = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE) == 0;

    impl_->context = pcre2_match_context_create(nullptr);
    // impl_ is already a complete member here, so throwing frees the compiled code.
    if (!impl_->context) throw std::bad_alloc();
    // The limits live in the context, so they hold only for calls that are given it, as run and
    // found do.
    pcre2_set_match_limit(impl_->context, MATCH_LIMIT);
    pcre2_set_heap_limit(impl_->context, HEAP_LIMIT_KIB);
    // Registers the function, not a stack: PCRE2 calls it at match time, on the thread that is
    // matching.
    pcre2_jit_stack_assign(impl_->context, thread_jit_stack, nullptr);

    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &impl_->groups);
    // One entry more than there are groups, so that a group number is its own index.
    impl_->names.assign(impl_->groups + 1, std::string());
    std::uint32_t count = 0, entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMETABLE, &table);
    for (std::uint32_t i = 0; i < count; ++i) {
        const PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
        // A table entry is the group number in two bytes, high byte first, then the name ending in
        // a zero byte. Bytes 1 and 2 give 1 * 256 + 2 = 258.
        const std::uint32_t group = (static_cast<std::uint32_t>(entry[0]) << 8) | entry[1];
        if (group <= impl_->groups) impl_->names[group] = reinterpret_cast<const char*>(entry + 2);
    }
}

// The destructor and moves are defined here because unique_ptr needs the complete Impl to delete
// it. A moved-from Regex has no Impl and may only be assigned to or destroyed.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// A `pos` past the end is clamped, since PCRE2 reports such an offset as an error and run would
// throw. One inside a multi-byte character does throw RegexError.
std::optional<Match> Regex::search(std::string_view s, std::size_t pos) const {
    auto md = impl_->new_match_data();
    if (!impl_->run(s, std::min(pos, s.size()), 0, md.get())) return std::nullopt;
    return impl_->to_match(s, md.get());
}

bool Regex::found(std::string_view s, bool known_valid_utf8) const {
    // Only whether there is a match: one reused single-pair match record per
    // thread (a record too small for the groups still reports the match).
    thread_local const MatchData md(pcre2_match_data_create(1, nullptr));
    // The record is shared by all Regex objects on the thread, which works because only the return
    // code is read, never the offsets.
    if (!md) throw std::bad_alloc();
    if (known_valid_utf8 && impl_->jit) {
        // The JIT's direct entry skips the checks pcre2_match makes per call.
        const int rc = pcre2_jit_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0,
                                       md.get(), impl_->context);
        // Other codes, such as a full JIT stack, fall through to run, which matches again and
        // either retries in the interpreter or throws.
        if (rc >= 0) return true;
        if (rc == PCRE2_ERROR_NOMATCH) return false;
    }
    return impl_->run(s, 0, known_valid_utf8 ? PCRE2_NO_UTF_CHECK : 0, md.get());
}

std::optional<Match> Regex::match(std::string_view s) const {
    auto md = impl_->new_match_data();
    if (!impl_->run(s, 0, PCRE2_ANCHORED, md.get())) return std::nullopt;
    return impl_->to_match(s, md.get());
}

// ENDANCHORED takes part in backtracking rather than testing the result afterwards: `a|ab` on "ab"
// gives up "a" and succeeds with "ab".
std::optional<Match> Regex::fullmatch(std::string_view s) const {
    auto md = impl_->new_match_data();
    if (!impl_->run(s, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, md.get())) return std::nullopt;
    return impl_->to_match(s, md.get());
}

std::vector<Match> Regex::finditer(std::string_view s) const {
    std::vector<Match> out;
    impl_->each(s, 0, [&](pcre2_match_data* md) { out.push_back(impl_->to_match(s, md)); });
    return out;
}

// Python's replacement template syntax: \1..\99 and \g<name>/\g<number>
// insert groups (an unmatched group inserts nothing), \\ \n \t \r \f \v \a \b
// are escapes, \0 and three-digit \ooo are octal, an unknown escape of an
// ASCII letter is an error and any other escape stays as written.
std::vector<TemplatePart> Regex::Impl::parse_template(std::string_view repl) const {
    // Starts with an empty literal part, and add_group puts a new one after each group, so
    // parts.back() is always literal text to append to. `x\1y` becomes "x", group 1, "y".
    std::vector<TemplatePart> parts(1);
    const auto add_group = [&](long index) {
        // Checked once here, so that expand can index the offsets without a check of its own.
        if (index < 0 || index > static_cast<long>(groups))
            throw RegexError("invalid group reference " + std::to_string(index));
        parts.push_back({"", static_cast<int>(index)});
        parts.push_back({});
    };
    // Appends the character as UTF-8. Octal 351 is 233: 0xC0 | 3 and 0x80 | 41 give the bytes C3
    // A9, "é".
    const auto add_char = [&](unsigned value) {
        std::string& lit = parts.back().literal;
        if (value < 0x80) {
            lit.push_back(static_cast<char>(value));
        } else {  // octal escapes reach U+00FF at most
            lit.push_back(static_cast<char>(0xC0 | (value >> 6)));
            lit.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        }
    };
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto is_oct = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < repl.size(); ++i) {
        const char c = repl[i];
        if (c != '\\') {
            parts.back().literal.push_back(c);
            continue;
        }
        if (i + 1 == repl.size()) throw RegexError("bad escape (end of pattern)");
        const char e = repl[++i];
        if (e == 'g') {
            if (i + 1 >= repl.size() || repl[i + 1] != '<') throw RegexError("missing <");
            const std::size_t close = repl.find('>', i + 2);
            if (close == std::string_view::npos) throw RegexError("missing >, unterminated name");
            const std::string_view name = repl.substr(i + 2, close - i - 2);
            // Leaves `i` on the ">", which the loop's own increment then passes.
            i = close;
            if (name.empty()) throw RegexError("missing group name");
            if (std::all_of(name.begin(), name.end(), is_digit)) {
                // Nine digits fit a long of any size, so stol cannot overflow; add_group then
                // checks the range.
                if (name.size() > 9) throw RegexError("invalid group reference " + std::string(name));
                add_group(std::stol(std::string(name)));
            } else {
                const int index = group_index(name);
                if (index < 0) throw RegexError("unknown group name '" + std::string(name) + "'");
                add_group(index);
            }
        } else if (e == '0') {
            unsigned value = 0;
            // Takes at most two more octal digits: `\012` is a newline, while `\08` is a zero byte
            // followed by "8".
            for (int k = 0; k < 2 && i + 1 < repl.size() && is_oct(repl[i + 1]); ++k)
                value = value * 8 + static_cast<unsigned>(repl[++i] - '0');
            add_char(value);
        } else if (is_digit(e)) {
            if (i + 1 < repl.size() && is_digit(repl[i + 1])) {
                const char d2 = repl[i + 1];
                // Three octal digits are a character and anything else is a group of one or two
                // digits: `\123` is 83, "S", but `\189` is group 18 followed by "9".
                if (is_oct(e) && is_oct(d2) && i + 2 < repl.size() && is_oct(repl[i + 2])) {
                    const unsigned value =
                        static_cast<unsigned>((e - '0') * 64 + (d2 - '0') * 8 + (repl[i + 2] - '0'));
                    if (value > 0377) throw RegexError("octal escape value outside of range 0-0o377");
                    add_char(value);
                    i += 2;
                } else {
                    add_group((e - '0') * 10 + (d2 - '0'));
                    ++i;
                }
            } else {
                add_group(e - '0');
            }
        } else {
            switch (e) {
                case 'a':
                    add_char('\a');
                    break;
                case 'b':
                    add_char('\b');
                    break;
                case 'f':
                    add_char('\f');
                    break;
                case 'n':
                    add_char('\n');
                    break;
                case 'r':
                    add_char('\r');
                    break;
                case 't':
                    add_char('\t');
                    break;
                case 'v':
                    add_char('\v');
                    break;
                case '\\':
                    add_char('\\');
                    break;
                // Keeps the backslash, so `\.` inserts both characters. For a non-ASCII character
                // only its first byte is added here, and the next passes copy the rest.
                default:
                    if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z'))
                        throw RegexError(std::string("bad escape \\") + e);
                    parts.back().literal.push_back('\\');
                    parts.back().literal.push_back(e);
            }
        }
    }
    return parts;
}

// `s` and `md` must belong to the same match, and `md` must come from new_match_data to have a
// pair for every group in `parts`.
std::string Regex::Impl::expand(const std::vector<TemplatePart>& parts, std::string_view s,
                                pcre2_match_data* md) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::string out;
    for (const auto& part : parts) {
        if (part.group < 0) {
            out += part.literal;
        } else if (const auto b = ov[2 * part.group]; b != PCRE2_UNSET) {
            out += s.substr(b, ov[2 * part.group + 1] - b);
        }
    }
    return out;
}

std::string Regex::sub(std::string_view repl, std::string_view s, std::size_t count) const {
    // Parsed before matching starts, so a bad template throws even when the text has no match.
    const auto parts = impl_->parse_template(repl);
    std::string out;
    std::size_t last = 0;
    impl_->each(s, count, [&](pcre2_match_data* md) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        // Copies the text between the previous match and this one. Swapping with `\2\1` for
        // `(a)(b)` on "xabyab" appends "x", "ba", "y", "ba", and the tail after the loop is empty.
        out += s.substr(last, ov[0] - last);
        out += impl_->expand(parts, s, md);
        last = ov[1];
    });
    out += s.substr(last);
    return out;
}

std::string Regex::sub(const std::function<std::string(const Match&)>& repl, std::string_view s,
                       std::size_t count) const {
    std::string out;
    std::size_t last = 0;
    impl_->each(s, count, [&](pcre2_match_data* md) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        out += s.substr(last, ov[0] - last);
        last = ov[1];
        // The function gets a Match of its own and may use this same Regex, because this loop's
        // match data is not shared. An exception from it ends the substitution.
        out += repl(impl_->to_match(s, md));
    });
    out += s.substr(last);
    return out;
}

// Each match adds the text before it and then one entry per group, so `(,)` on "a,b" gives "a",
// ",", "b". The tail is added even when empty, so a text without a match comes back as one
// element.
std::vector<std::string> Regex::split(std::string_view s, std::size_t maxsplit) const {
    std::vector<std::string> out;
    std::size_t last = 0;
    impl_->each(s, maxsplit, [&](pcre2_match_data* md) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        out.emplace_back(s.substr(last, ov[0] - last));
        for (std::uint32_t g = 1; g <= impl_->groups; ++g) {
            const auto b = ov[2 * g];
            out.emplace_back(b == PCRE2_UNSET ? std::string_view() : s.substr(b, ov[2 * g + 1] - b));
        }
        last = ov[1];
    });
    out.emplace_back(s.substr(last));
    return out;
}

}  // namespace velmora
