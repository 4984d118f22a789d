// 7z archives written with libarchive, for the extraction and install tests.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::comfy_manager::testing {

namespace fs = std::filesystem;

// One member of the archive. A directory uses neither content nor mode, and a link ignores mode;
// both get fixed permissions in write_7z.
struct Entry {
    std::string name;
    std::string content;  // a file's bytes, or a link's target
    enum Kind { file, dir, symlink } kind = file;
    unsigned mode = 0644;  // a file's permission bits
};

// `stored`: no compression, for large test content.
inline void write_7z(const fs::path& path, const std::vector<Entry>& entries, bool stored = false) {
    // A failed ASSERT returns early from this function, so the writer is held by an owner that
    // frees it on every path.
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_7zip(a.get());
    // libarchive takes a format option only once the format is chosen and before the archive is
    // opened.
    if (stored) archive_write_set_format_option(a.get(), "7zip", "compression", "store");
    ASSERT_EQ(archive_write_open_filename(a.get(), path.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        if (e.kind == Entry::dir) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
        } else if (e.kind == Entry::symlink) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_set_symlink(entry.get(), e.content.c_str());
        } else {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), e.mode);
            // The size has to be known before the header is written, since libarchive cuts data
            // off at the declared size.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        }
        ASSERT_EQ(archive_write_header(a.get(), entry.get()), ARCHIVE_OK) << e.name;
        if (e.kind == Entry::file) archive_write_data(a.get(), e.content.data(), e.content.size());
    }
    // Closing writes the archive's closing part, so it is done and checked here; freeing alone
    // would lose the error.
    ASSERT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
}

}  // namespace velmora::comfy_manager::testing
