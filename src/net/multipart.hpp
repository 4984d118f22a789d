// multipart/form-data bodies: a streaming parser that tells file parts (those
// whose Content-Disposition carries a filename) from text fields, with
// limits on part count, part size and header size, and that moves large
// file parts to temporary files instead of memory.
#pragma once

#include "net/body_refusals.hpp"
#include "net/headers.hpp"
#include "net/request_reads.hpp"
#include "net/temp_file.hpp"

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::net {

// A body that is not a well-formed form, or one that passes a limit. The text
// is the answer's detail; the form reader answers with `refusal`:
// FORM_UNREADABLE, or FORM_PART_TOO_LARGE for a part past its size limit
// (from its first byte over).
class MultipartError : public std::runtime_error {
public:
    explicit MultipartError(const std::string& what, const Refusal& refusal = FORM_UNREADABLE)
        : std::runtime_error(what), refusal_(refusal) {}
    const Refusal& refusal() const { return refusal_; }

private:
    Refusal refusal_;
};

struct MultipartLimits {
    std::size_t max_fields = 1000;                                        // text parts
    std::size_t max_files = 1000;                                         // file parts
    std::size_t max_field_size = 1024 * 1024;                             // bytes of one text part
    std::size_t max_file_size = std::numeric_limits<std::size_t>::max();  // the body limit bounds it too
    std::size_t max_part_header_size = 16 * 1024;                         // header block of one part
    std::size_t spool_threshold = 1024 * 1024;  // file parts beyond this go to a temporary file
};

struct FormPart {
    std::string name;
    std::optional<std::string> filename;  // present (maybe empty) for a file part
    std::string content_type;             // the part's Content-Type, "" when absent
    Headers headers;
    std::string data;  // the bytes, unless spooled to `file`
    TempFile file;     // valid() when the bytes are on disk
    std::size_t size = 0;

    bool is_file() const { return filename.has_value(); }
    bool spooled() const { return file.valid(); }
    // The bytes as text: UTF-8 as they are, otherwise read as Latin-1.
    // Only for parts held in memory.
    std::string text() const;
    // The part's bytes, read back from its temporary file when spooled
    // (blocking then: run it on the worker pool).
    std::string bytes() const;
};

class Form {
public:
    // The last part of that name (a repeated name keeps its last value).
    const FormPart* get(std::string_view name) const;
    std::vector<const FormPart*> get_all(std::string_view name) const;
    const std::vector<FormPart>& parts() const { return parts_; }
    std::vector<FormPart>& parts() { return parts_; }
    // Where get() and get_all() record the names asked for (tests only).
    void set_reads(RequestReads* reads) { reads_ = reads; }

private:
    std::vector<FormPart> parts_;
    RequestReads* reads_ = nullptr;
};

// The boundary parameter of a multipart Content-Type (quotes removed), or
// nullopt when there is none or it is empty or longer than 200 bytes.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// Parses a body fed in pieces. Blocking when parts are spooled (it writes
// temporary files): run it on the worker pool.
class MultipartParser {
public:
    // `spool_dir` empty: every part stays in memory.
    MultipartParser(std::string boundary, MultipartLimits limits, std::filesystem::path spool_dir);

    // Throws MultipartError.
    void feed(std::string_view data);
    // The parts; throws MultipartError when the closing boundary never came.
    Form finish();

private:
    enum class State { preamble, after_boundary, headers, body, done };
    void run();
    void start_part(std::string_view header_block);
    void append_to_part(std::string_view data);
    void end_part();

    std::string delimiter_;  // "\r\n--" + boundary
    MultipartLimits limits_;
    std::filesystem::path spool_dir_;
    State state_ = State::preamble;
    bool at_start_ = true;  // nothing taken yet: the first boundary may open the body
    std::string buf_;       // what an earlier feed left unparsed
    std::string_view in_;   // the bytes being parsed: the fed piece itself, or buf_
    std::size_t fields_ = 0;
    std::size_t files_ = 0;
    Form form_;
    FormPart part_;
};

// Parses a whole body held in memory.
Form parse_multipart(std::string_view body, std::string boundary, const MultipartLimits& limits = {},
                     const std::filesystem::path& spool_dir = {});

}  // namespace velmora::net
