#include "library/routes/zip_writer.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <utility>

namespace velmora::library {

namespace {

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
    check(a_, archive_write_header(a_, entry.get()));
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
    check(a_, archive_write_close(a_));
}

std::string ZipWriter::take() {
    return std::exchange(out_, {});
}

}  // namespace velmora::library
