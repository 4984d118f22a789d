/*
 * Splits a multipart body into form parts as its bytes arrive, in pieces of any size. A state
 * machine runs over the unparsed bytes: text before the first boundary is skipped, then headers,
 * body and boundary line are taken in turn until the closing boundary. Bytes that cannot be judged
 * yet wait in a buffer for the next feed. File data moves from memory to a spool file once it
 * passes a threshold, and finish hands out the form after the closing boundary has been seen.
 */
#include "net/multipart.hpp"

#include "core/read_file.hpp"
#include "core/text.hpp"

#include <cstring>
#include <utility>

namespace velmora::net {
namespace {

bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
    return s;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// UTF-8 text as it is; other bytes read as Latin-1 (what the form reader
// does with names and values that are not UTF-8).
std::string utf8_or_latin1(std::string_view s) {
    if (valid_utf8(s)) return std::string(s);
    return latin1_to_utf8(s);
}

// A header value's main token and its parameters ("; key=value", keys in
// lower case, quoted values unquoted), as e-mail header parameters read.
struct Options {
    std::string value;
    std::vector<std::pair<std::string, std::string>> params;

    // The key must be given in lower case, as parse_options stores it. The pointer refers into
    // params and lives no longer than this object.
    const std::string* get(std::string_view key) const {
        const std::string* found = nullptr;
        for (const auto& [k, v] : params)
            if (k == key) found = &v;  // a repeated parameter: the last one
        return found;
    }
};

// Works in two passes: first cut at semicolons outside quotes, then split each piece at its first
// '='. For example, form-data; name="a;b" gives the value "form-data" and the parameter name =
// a;b.
Options parse_options(std::string_view header) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const char c = header[i];
        if (quoted && c == '\\') {
            // Skips the escaped character, so \" inside a quoted value does not end it.
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            pieces.push_back(header.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(header.substr(start));

    Options out;
    out.value = ascii_lower(trim_ows(pieces.front()));
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::string_view piece = trim_ows(pieces[i]);
        const auto eq = piece.find('=');
        // A piece without '=' is dropped, which also covers the empty piece after a trailing
        // semicolon.
        if (eq == std::string_view::npos) continue;
        std::string key = ascii_lower(trim_ows(piece.substr(0, eq)));
        std::string_view raw = trim_ows(piece.substr(eq + 1));
        std::string value;
        if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
            raw = raw.substr(1, raw.size() - 2);
            for (std::size_t k = 0; k < raw.size(); ++k) {
                if (raw[k] == '\\' && k + 1 < raw.size() && (raw[k + 1] == '\\' || raw[k + 1] == '"')) ++k;
                value += raw[k];
            }
        } else {
            value = std::string(raw);
        }
        out.params.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

// Whole kilobytes, rounded down (1536 gives "1KB."); the full stop ends the error sentence it is
// appended to.
std::string kb(std::size_t bytes) {
    return std::to_string(bytes / 1024) + "KB.";
}

// Bounded search: glibc's memmem is linear in the haystack.
std::size_t find_bytes(std::string_view hay, std::string_view needle) {
    const void* p = ::memmem(hay.data(), hay.size(), needle.data(), needle.size());
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - hay.data()) : std::string_view::npos;
}

// Longest boundary accepted, in bytes; multipart_boundary treats a longer one like a missing one.
constexpr std::size_t MAX_BOUNDARY = 200;
// Blanks allowed between a boundary and its line end ("transport padding").
constexpr std::size_t MAX_PADDING = 256;

}  // namespace

// Loads a spooled part wholly into memory on each call.
std::string FormPart::bytes() const {
    return spooled() ? read_file(file.path()) : data;
}

// Reads only the in-memory data, which append_to_part empties once a file part is spooled.
std::string FormPart::text() const {
    return utf8_or_latin1(data);
}

// The last part of that name wins, and null means there is none. The name is passed to note_read
// before the search, so a lookup that finds nothing is passed on too. The pointer refers into
// parts_.
const FormPart* Form::get(std::string_view name) const {
    note_read(reads_, &RequestReads::form, name);
    const FormPart* found = nullptr;
    for (const auto& p : parts_)
        if (p.name == name) found = &p;
    return found;
}

std::vector<const FormPart*> Form::get_all(std::string_view name) const {
    note_read(reads_, &RequestReads::form, name);
    std::vector<const FormPart*> out;
    for (const auto& p : parts_)
        if (p.name == name) out.push_back(&p);
    return out;
}

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    const Options opts = parse_options(content_type);
    const std::string* b = opts.get("boundary");
    if (!b || b->empty() || b->size() > MAX_BOUNDARY) return std::nullopt;
    return *b;
}

MultipartParser::MultipartParser(std::string boundary, MultipartLimits limits,
                                 std::filesystem::path spool_dir)
    : delimiter_("\r\n--" + boundary), limits_(limits), spool_dir_(std::move(spool_dir)) {
    if (boundary.empty()) throw MultipartError("Missing boundary in multipart.");
}

void MultipartParser::feed(std::string_view data) {
    if (state_ == State::done) return;  // the epilogue is ignored
    // A piece that follows nothing unparsed is parsed where it lies (a whole
    // body is never copied); only an unfinished tail is kept.
    if (buf_.empty()) {
        // in_ views the caller's bytes only during this call; what run leaves unconsumed is copied
        // before returning.
        in_ = data;
        run();
        buf_.assign(in_);
    } else {
        buf_.append(data);
        in_ = buf_;
        run();
        // run only shortens in_ from the front or empties it, so the size difference is the number
        // of bytes consumed.
        buf_.erase(0, buf_.size() - in_.size());
    }
    in_ = {};
}

// Loops until the input is used up or a state needs more bytes. Each return leaves the unconsumed
// bytes in in_, and the same state resumes with them on the next feed.
void MultipartParser::run() {
    while (true) {
        switch (state_) {
            case State::preamble: {
                if (at_start_) {
                    // The first boundary may open the body without a line break before it.
                    const std::string_view first = std::string_view(delimiter_).substr(2);
                    // Too short to decide: with "--abc" expected, a first piece of "--a" has to
                    // wait for more.
                    if (in_.size() < first.size() && first.starts_with(in_)) return;
                    at_start_ = false;
                    if (in_.starts_with(first)) {
                        in_.remove_prefix(first.size());
                        state_ = State::after_boundary;
                        break;
                    }
                }
                const auto at = find_bytes(in_, delimiter_);
                if (at == std::string::npos) {
                    // Drops skipped text but keeps one byte less than the delimiter, since its
                    // start may already have arrived.
                    if (in_.size() >= delimiter_.size())
                        in_.remove_prefix(in_.size() - (delimiter_.size() - 1));
                    return;
                }
                in_.remove_prefix(at + delimiter_.size());
                state_ = State::after_boundary;
                break;
            }
            case State::after_boundary: {
                // Two bytes are needed to tell the closing "--" from a line end.
                if (in_.size() < 2) return;
                if (in_.starts_with("--")) {
                    in_ = {};
                    state_ = State::done;
                    return;
                }
                std::size_t i = 0;
                while (i < in_.size() && is_ows(in_[i])) ++i;
                // Tested before asking for more input, so endless blanks cannot keep the buffer
                // growing.
                if (i > MAX_PADDING) throw MultipartError("Malformed multipart boundary line.");
                if (in_.size() < i + 2) return;
                if (in_.substr(i, 2) != "\r\n") throw MultipartError("Malformed multipart boundary line.");
                in_.remove_prefix(i + 2);
                state_ = State::headers;
                break;
            }
            case State::headers: {
                std::size_t end, skip;
                // An empty header block has no blank line of its own to search for. start_part
                // then rejects it for lacking a name.
                if (in_.starts_with("\r\n")) {
                    end = 0, skip = 2;
                } else {
                    end = find_bytes(in_, "\r\n\r\n");
                    skip = 4;
                }
                if (end == std::string::npos) {
                    // Bounds a header block whose end has not arrived; the test below covers one
                    // that arrives complete.
                    if (in_.size() > limits_.max_part_header_size)
                        throw MultipartError("Part headers too large.");
                    return;
                }
                if (end > limits_.max_part_header_size) throw MultipartError("Part headers too large.");
                start_part(in_.substr(0, end));
                in_.remove_prefix(end + skip);
                state_ = State::body;
                break;
            }
            case State::body: {
                const auto at = find_bytes(in_, delimiter_);
                if (at == std::string::npos) {
                    // Keep what could still be the start of a delimiter.
                    const std::size_t keep = delimiter_.size() - 1;
                    if (in_.size() > keep) {
                        // With a 7-byte delimiter and 10 bytes at hand, 4 go to the part and 6
                        // stay, because a delimiter might begin within those 6.
                        append_to_part(in_.substr(0, in_.size() - keep));
                        in_.remove_prefix(in_.size() - keep);
                    }
                    return;
                }
                append_to_part(in_.substr(0, at));
                in_.remove_prefix(at + delimiter_.size());
                end_part();
                state_ = State::after_boundary;
                break;
            }
            case State::done:
                return;
        }
    }
}

// Takes the header block without its final blank line, so the last line has no line break. The
// fields are copied because the block is a view into input that is about to be consumed.
void MultipartParser::start_part(std::string_view block) {
    part_ = FormPart{};
    std::optional<Options> disposition;
    while (!block.empty()) {
        const auto eol = block.find("\r\n");
        const std::string_view line = block.substr(0, eol);
        block = eol == std::string_view::npos ? std::string_view{} : block.substr(eol + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) throw MultipartError("Malformed part header.");
        Header h{std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))};
        if (iequals(h.name, "content-disposition")) disposition = parse_options(h.value);
        if (iequals(h.name, "content-type")) part_.content_type = h.value;
        part_.headers.push_back(std::move(h));
    }
    const std::string* name = disposition ? disposition->get("name") : nullptr;
    if (!name) throw MultipartError("The Content-Disposition header field \"name\" must be provided.");
    part_.name = utf8_or_latin1(*name);
    if (const std::string* filename = disposition->get("filename"))
        part_.filename = utf8_or_latin1(*filename);

    if (part_.is_file()) {
        // Counted at the headers, so a part over the limit is refused before any of its body is
        // stored.
        if (++files_ > limits_.max_files)
            throw MultipartError("Too many files. Maximum number of files is " +
                                 std::to_string(limits_.max_files) + ".");
    } else if (++fields_ > limits_.max_fields) {
        throw MultipartError("Too many fields. Maximum number of fields is " +
                             std::to_string(limits_.max_fields) + ".");
    }
}

// Called repeatedly as a part's body arrives. The size is added and checked before storing, so
// bytes that break a limit are never kept.
void MultipartParser::append_to_part(std::string_view data) {
    if (data.empty()) return;
    part_.size += data.size();
    if (!part_.is_file()) {
        if (part_.size > limits_.max_field_size)
            throw MultipartError("Part exceeded maximum size of " + kb(limits_.max_field_size),
                                 FORM_PART_TOO_LARGE);
        part_.data.append(data);
        return;
    }
    if (part_.size > limits_.max_file_size)
        throw MultipartError("File exceeded maximum size of " + kb(limits_.max_file_size),
                             FORM_PART_TOO_LARGE);
    // Spools once per part, and only with a spool directory. With a threshold of 100, 80 bytes
    // stay in memory; 30 more make 110, so the file is created, the 80 are written first to keep
    // the order, and then the 30 follow.
    if (!part_.file.valid() && !spool_dir_.empty() && part_.size > limits_.spool_threshold) {
        part_.file = TempFile::create(spool_dir_, "part");
        part_.file.write(part_.data);
        part_.data.clear();
        part_.data.shrink_to_fit();
    }
    if (part_.file.valid())
        part_.file.write(data);
    else
        part_.data.append(data);
}

void MultipartParser::end_part() {
    // The spool file is closed before the part joins the form, as no more data will come for it.
    if (part_.file.valid()) part_.file.close();
    form_.parts().push_back(std::move(part_));
    part_ = FormPart{};
}

// Refuses a truncated body, whose last part may be incomplete. The form is moved out, so call this
// once, after the last feed.
Form MultipartParser::finish() {
    if (state_ != State::done) throw MultipartError("Multipart body ended before its closing boundary.");
    return std::move(form_);
}

// Parses a whole body in one feed, which reads it in place instead of buffering it first.
Form parse_multipart(std::string_view body, std::string boundary, const MultipartLimits& limits,
                     const std::filesystem::path& spool_dir) {
    MultipartParser parser(std::move(boundary), limits, spool_dir);
    parser.feed(body);
    return parser.finish();
}

}  // namespace velmora::net
