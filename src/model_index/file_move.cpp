/*
 * Moves a file by a rename that refuses to replace, and turns to copying only when that rename
 * reports two different volumes. The copy goes through the same rename, so both routes meet an
 * occupied destination in the same way.
 */
#include "model_index/file_move.hpp"

#include "core/ids.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace velmora::model_index {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& a, const fs::path& b, int err) {
    if (err == EEXIST) throw DestinationExists(b.string());
    throw fs::filesystem_error(what, a, b, std::error_code(err, std::generic_category()));
}

// 0 or the errno of a rename that refuses to replace; where the file system
// lacks that rename, a hard link and the unlink of the old name.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    // link fails with EEXIST when the destination exists, so this way refuses to replace too.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

void copy_keeping_times(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::none);
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) fail("cannot read the times of", from, to, errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) fail("cannot keep the times of", from, to, errno);
}

}  // namespace

void move_no_replace(const fs::path& from, const fs::path& to) {
    const int err = rename_no_replace(from, to);
    if (err == 0) return;
    if (err != EXDEV) fail("cannot move", from, to, err);
    std::error_code ec;
    // Spares a long copy when the destination is already taken; the final rename still guards
    // against a later arrival.
    if (fs::exists(fs::symlink_status(to, ec))) throw DestinationExists(to.string());
    // Lies beside the destination so the last rename stays on one volume; the random part keeps
    // parallel moves apart.
    const auto hidden = to.parent_path() / ("." + to.filename().string() + "." + random_hex(12) + ".tmp");
    try {
        copy_keeping_times(from, hidden);
        if (const int e = rename_no_replace(hidden, to); e != 0) fail("cannot move", hidden, to, e);
    } catch (...) {
        fs::remove(hidden, ec);
        throw;
    }
    // Reached only once the copy has its final name.
    fs::remove(from);
}

}  // namespace velmora::model_index
