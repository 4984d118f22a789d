// Reads a whole ZIP archive with libarchive, for tests of the archives the
// server streams: through the central directory (seekable) or front to back
// as a stream, data descriptors and all. Link libarchive to use it.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::testing {

struct ZipEntry {
    std::string name;
    std::string data;
    bool operator==(const ZipEntry&) const = default;
};

inline std::vector<ZipEntry> read_zip(const std::string& bytes, bool seekable) {
    // Names flagged UTF-8 are read into this thread's locale, which must
    // hold them: UTF-8 while the archive is read (the process keeps C).
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    const locale_t before = uselocale(utf8);
    struct Restore {
        locale_t before, utf8;
        ~Restore() {
            uselocale(before);
            freelocale(utf8);
        }
    } restore{before, utf8};
    archive* a = archive_read_new();
    if (seekable)
        archive_read_support_format_zip_seekable(a);
    else
        archive_read_support_format_zip_streamable(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
        const std::string why = archive_error_string(a);
        archive_read_free(a);
        throw std::runtime_error(why);
    }
    std::vector<ZipEntry> out;
    archive_entry* e = nullptr;
    int rc;
    while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
        ZipEntry entry{archive_entry_pathname(e), {}};
        char buf[65536];
        la_ssize_t n;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0)
            entry.data.append(buf, static_cast<std::size_t>(n));
        if (n < 0) throw std::runtime_error(archive_error_string(a));
        out.push_back(std::move(entry));
    }
    if (rc != ARCHIVE_EOF) throw std::runtime_error(archive_error_string(a));
    archive_read_free(a);
    return out;
}

}  // namespace velmora::testing
