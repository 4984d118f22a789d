/*
 * Walks the direct entries of one folder and unlinks those whose names the caller's predicate
 * accepts. Such a predicate can read a process id with parse_pid and put it to writer_ended.
 */
#include "core/stale_files.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <string>

namespace velmora {

namespace fs = std::filesystem;

std::optional<long> parse_pid(std::string_view digits) {
    if (digits.empty() || digits.size() > 10 || digits.front() == '0') return std::nullopt;
    long pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // `end` short of the text means trailing characters, as in "12a". Ten digits can still exceed
    // INT_MAX, which writer_ended's cast to pid_t relies on not happening.
    if (ec != std::errc() || end != digits.data() + digits.size() || pid > INT_MAX) return std::nullopt;
    return pid;
}

// Signal 0 delivers nothing and only tests for the process.
bool writer_ended(long pid) {
    if (pid == static_cast<long>(::getpid())) return true;
    // A process of another user answers EPERM: it runs.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void for_each_swept_entry(const fs::path& folder,
                          const std::function<void(const fs::directory_entry&)>& visit) {
    std::size_t seen = 0;
    std::error_code ec;
    // An error while opening or advancing ends the walk quietly.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && seen < MAX_SWEPT_ENTRIES;
         it.increment(ec), ++seen)
        visit(*it);
}

std::size_t remove_stale_files(const fs::path& folder, const std::function<bool(std::string_view)>& stale) {
    std::size_t removed = 0;
    for_each_swept_entry(folder, [&](const fs::directory_entry& entry) {
        if (!stale(entry.path().filename().string())) return;
        // unlink, never a folder's removal: a folder of such a name is not ours.
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    });
    return removed;
}

}  // namespace velmora
