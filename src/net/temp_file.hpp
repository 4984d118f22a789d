// A file under a temporary folder that is removed when its owner lets go of
// it: upload bodies and spooled multipart parts.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace velmora::net {

class TempFile {
public:
    TempFile() = default;
    // Creates a new empty file "<dir>/velmora-<process id>-<random>.<suffix>"
    // (mode 0600, never an existing one) and opens it for writing. Throws
    // std::filesystem::filesystem_error when it cannot.
    static TempFile create(const std::filesystem::path& dir, std::string_view suffix = "tmp");
    // Whether `name` is the name of such a file whose process has ended (or
    // had this process's id before it): a server killed while it received.
    static bool is_stale_name(std::string_view name);
    // Removes those files from `dir`, which other servers may share: the
    // files of a running one stay. Call it before this process makes any.
    // Returns how many went; blocking.
    static std::size_t remove_stale(const std::filesystem::path& dir);

    TempFile(TempFile&& o) noexcept;
    TempFile& operator=(TempFile&& o) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    bool valid() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    std::uintmax_t size() const { return size_; }

    // Sets aside disk space for `n` bytes to come, so that writing them needs
    // no allocation on the way and a full disk shows before the first byte
    // (blocking). The file's size stays what was written. Throws on failure;
    // a file system without the call sets nothing aside.
    void reserve(std::uint64_t n);
    // Appends bytes (blocking: call it from worker code). Throws on failure.
    void write(std::string_view data);
    // Appends the next `n` bytes of the pipe `pipe`, which the kernel moves
    // without a copy through this process (blocking). Throws on failure.
    void write_from_pipe(int pipe, std::size_t n);
    // Flushes and closes the file for writing; the file stays.
    void close();
    // Gives up ownership: the file stays where it is and its path is returned.
    std::filesystem::path release();

private:
    void remove() noexcept;
    std::filesystem::path path_;
    std::FILE* out_ = nullptr;
    std::uintmax_t size_ = 0;
};

}  // namespace velmora::net
