#include "shared/folder_watch.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace velmora::shared {
namespace {

// File systems whose files other machines (or a user-space server) change
// without the kernel here seeing it: NFS, SMB (three kinds), FUSE, 9P, Ceph,
// AFS, GFS2 and OCFS2.
bool changed_elsewhere(const char* dir) {
    struct statfs fs {};
    if (::statfs(dir, &fs) != 0) return true;
    switch (static_cast<std::uint32_t>(fs.f_type)) {
        case 0x6969u:
        case 0x517Bu:
        case 0xFF534D42u:
        case 0xFE534D42u:
        case 0x65735546u:
        case 0x01021997u:
        case 0x00C36400u:
        case 0x5346414Fu:
        case 0x01161970u:
        case 0x7461636Fu:
            return true;
        default:
            return false;
    }
}

bool same_folder(const char* dir, std::uint64_t dev, std::uint64_t ino) {
    struct stat st {};
    return ::stat(dir, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

constexpr std::uint32_t WATCHED = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The watch ends: the folder went, moved, or its file system was unmounted.
constexpr std::uint32_t ENDED = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
// Reads per look: the kernel's queue holds at most a few megabytes; more
// than this counts as lost events, and the rest is read at the next look.
constexpr int MAX_READS = 256;

// Reads what is queued, up to the bound; false on a read failure.
template <class F>
bool read_events(int fd, F each) {
    alignas(inotify_event) char buf[16384];
    for (int reads = 0; reads < MAX_READS; ++reads) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) return false;
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (!each(*ev)) return true;
        }
    }
    return false;
}

// Closing a watch instance waits for a grace period of the kernel (often
// more than 10 ms), so the instances of ended watches are kept, a few at
// most, for the next watches. Events still queued there name other watches.
class Instances {
public:
    static int get() {
        {
            std::lock_guard lock(mutex());
            if (!idle().empty()) {
                const int fd = idle().back();
                idle().pop_back();
                return fd;
            }
        }
        return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    static void put(int fd) {
        if (read_events(fd, [](const inotify_event&) { return true; })) {
            std::lock_guard lock(mutex());
            if (idle().size() < KEPT) {
                idle().push_back(fd);
                return;
            }
        }
        ::close(fd);
    }

private:
    static constexpr std::size_t KEPT = 8;
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<int>& idle() {
        static std::vector<int> fds;
        return fds;
    }
};

}  // namespace

FolderWatch::FolderWatch(const std::filesystem::path& dir) : dir_(dir.native()) {
    struct stat st {};
    if (::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || changed_elsewhere(dir_.c_str())) return;
    fd_ = Instances::get();
    if (fd_ < 0) return;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    wd_ = ::inotify_add_watch(fd_, dir_.c_str(), WATCHED);
    // Checked again after the watch is set: the watched folder is the one
    // that was stated.
    if (wd_ < 0 || !same_folder(dir_.c_str(), dev_, ino_)) stop();
}

FolderWatch::~FolderWatch() {
    stop();
}

void FolderWatch::stop() {
    if (fd_ < 0) return;
    if (wd_ >= 0) ::inotify_rm_watch(fd_, wd_);
    Instances::put(fd_);
    fd_ = -1;
    wd_ = -1;
}

bool FolderWatch::take(const std::function<void(std::string_view)>& changed) {
    if (fd_ < 0) return false;
    if (!same_folder(dir_.c_str(), dev_, ino_)) {
        stop();
        return false;
    }
    bool complete = true;
    bool ended = false;
    bool drained = false;
    try {
        drained = read_events(fd_, [&](const inotify_event& ev) {
            if ((ev.mask & IN_Q_OVERFLOW) != 0) complete = false;
            if (ev.wd != wd_) return true;
            ended = (ev.mask & ENDED) != 0;
            if (!ended && ev.len > 0) changed(std::string_view(ev.name, ::strnlen(ev.name, ev.len)));
            return !ended;
        });
    } catch (...) {
        // The rest of the events is gone: stop trusting the watch.
        stop();
        throw;
    }
    if (ended || !drained) stop();
    return complete && drained && !ended;
}

}  // namespace velmora::shared
