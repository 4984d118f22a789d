// The tree kill and the polite stop. A child's descendants are found through the parent links of
// /proc; a descendant that left the group (setsid) is found all the same.
#include "platform/child_state.hpp"
#include "platform/process_spawn.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmora::platform {
namespace {

// Bounds on outside input: the process table and the rounds of the walk.
constexpr std::size_t MAX_PROCESSES = 1 << 16;
constexpr int MAX_ROUNDS = 8;

// Parent of every process in /proc, from the field after the command name
// (which may itself hold blanks and parentheses, hence the last ")").
std::multimap<pid_t, pid_t> children_by_parent() {
    std::multimap<pid_t, pid_t> out;
    std::error_code ec;
    std::size_t seen = 0;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end && seen < MAX_PROCESSES;
         it.increment(ec), ++seen) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream in(it->path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        // ") S PPID ..."
        const std::size_t ppid_at = stat.find(' ', close + 2);
        if (ppid_at == std::string::npos) continue;
        try {
            out.emplace(static_cast<pid_t>(std::stol(stat.substr(ppid_at + 1))),
                        static_cast<pid_t>(std::stol(name)));
        } catch (const std::exception&) {
        }
    }
    return out;
}

std::set<pid_t> descendants_of(pid_t root) {
    const auto table = children_by_parent();
    std::set<pid_t> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty() && found.size() < MAX_PROCESSES) {
        const pid_t p = todo.back();
        todo.pop_back();
        const auto [lo, hi] = table.equal_range(p);
        for (auto it = lo; it != hi; ++it)
            if (found.insert(it->second).second) todo.push_back(it->second);
    }
    return found;
}

}  // namespace

void kill_process_tree(const ChildProcess& proc) {
    if (!proc.state_) return;
    detail::ChildState& s = *proc.state_;
    std::lock_guard lock(s.mutex);
    if (s.returncode) return;
    // Unreaped (running or a zombie): its id and its group id are still ours.
    const bool leads_group = ::getpgid(s.pid) == s.pid;
    if (leads_group) ::kill(-s.pid, SIGSTOP);
    ::syscall(SYS_pidfd_send_signal, s.pidfd, SIGSTOP, nullptr, 0);
    // Stopped processes start nothing new; repeat until the walk finds no
    // one it has not stopped yet (a child forked just before its parent
    // was stopped).
    std::set<pid_t> all;
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        bool more = false;
        for (const pid_t p : descendants_of(s.pid))
            if (all.insert(p).second) {
                ::kill(p, SIGSTOP);
                more = true;
            }
        if (!more) break;
    }
    if (leads_group) ::kill(-s.pid, SIGKILL);
    for (const pid_t p : all) ::kill(p, SIGKILL);
    ::syscall(SYS_pidfd_send_signal, s.pidfd, SIGKILL, nullptr, 0);
}

void terminate_process(const ChildProcess& proc) {
    if (!proc.state_) return;
    detail::ChildState& s = *proc.state_;
    std::lock_guard lock(s.mutex);
    if (s.returncode) return;
    if (::getpgid(s.pid) == s.pid)
        ::kill(-s.pid, SIGTERM);
    else
        ::syscall(SYS_pidfd_send_signal, s.pidfd, SIGTERM, nullptr, 0);
}

}  // namespace velmora::platform
