#include "library/routes/zip_writer.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace velmora::library {

namespace {

// Names go in as UTF-8 and libarchive writes their bytes as they are (the
// process keeps the C locale), but flags them UTF-8 only by the locale's
// charset. The flag (general purpose bit 11) is set here on every header,
// so that Python's zipfile, Windows' Explorer and the trainers read the
// names as UTF-8 rather than as code page 437. No checksum covers a header.
constexpr unsigned char UTF8_FLAG_HIGH_BYTE = 0x08;

bool at_signature(const std::string& bytes, std::size_t at, std::string_view signature) {
    return bytes.size() >= at + 4 && std::string_view(bytes).substr(at, 4) == signature;
}

std::uint32_t le16(const std::string& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) |
           (std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

void check(struct archive* a, int rc) {
    if (rc < ARCHIVE_WARN)
        throw ZipError(archive_error_string(a) ? archive_error_string(a) : "ZIP writing failed");
}

}  // namespace

long ZipWriter::on_write(struct archive*, void* self, const void* data, std::size_t length) {
    static_cast<ZipWriter*>(self)->out_.append(static_cast<const char*>(data), length);
    return static_cast<long>(length);
}

ZipWriter::ZipWriter() : a_(archive_write_new()) {
    if (!a_) throw ZipError("Out of memory");
    check(a_, archive_write_set_format_zip(a_));
    check(a_, archive_write_set_format_option(a_, "zip", "compression", "store"));
    check(a_, archive_write_set_bytes_per_block(a_, 0));  // hand every piece on as it comes
    check(a_, archive_write_open2(a_, this, nullptr, &ZipWriter::on_write, nullptr, nullptr));
}

ZipWriter::~ZipWriter() {
    archive_write_free(a_);
}

void ZipWriter::begin_entry(const std::string& name, std::uint64_t size, std::time_t mtime) {
    const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                              &archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(entry.get(), mtime, 0);
    const std::size_t header = out_.size();
    check(a_, archive_write_header(a_, entry.get()));
    if (at_signature(out_, header, std::string_view("PK\x03\x04", 4)) && out_.size() >= header + 30)
        out_[header + 7] = char(out_[header + 7] | UTF8_FLAG_HIGH_BYTE);
}

void ZipWriter::write(std::string_view data) {
    while (!data.empty()) {
        const la_ssize_t n = archive_write_data(a_, data.data(), data.size());
        if (n <= 0) check(a_, n < 0 ? static_cast<int>(n) : ARCHIVE_FATAL);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ZipWriter::end_entry() {
    check(a_, archive_write_finish_entry(a_));
}

void ZipWriter::finish() {
    std::size_t at = out_.size();
    check(a_, archive_write_close(a_));
    // The central directory's records, one after the other.
    while (at_signature(out_, at, std::string_view("PK\x01\x02", 4)) && out_.size() >= at + 46) {
        out_[at + 9] = char(out_[at + 9] | UTF8_FLAG_HIGH_BYTE);
        at += 46 + le16(out_, at + 28) + le16(out_, at + 30) + le16(out_, at + 32);
    }
}

std::string ZipWriter::take() {
    return std::exchange(out_, {});
}

}  // namespace velmora::library
