/*
 * Sums the resident memory of the WebKit web processes that descend from one process. A single
 * pass over /proc builds a table of parents and names, and matching processes are traced through
 * it up to the root. Memory is read afterwards, so a process that has ended by then adds zero.
 */
#include "web_process_memory.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace velmora::bench {
namespace {

struct Proc {
    pid_t parent = 0;
    std::string name;
};

// Every process's parent and name; /proc/<pid>/stat is "pid (name) state ppid ...",
// and the name itself may hold spaces and parentheses.
std::map<pid_t, Proc> processes() {
    std::map<pid_t, Proc> all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        // A process can end between the listing and this read; it is then left out.
        if (!std::getline(std::ifstream(entry.path() / "stat"), stat)) continue;
        // The last parenthesis closes the name: "7 (a) b) S 1" gives the name "a) b" and parent 1.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        Proc p;
        rest >> state >> p.parent;
        p.name = stat.substr(open + 1, close - open - 1);
        all[static_cast<pid_t>(std::stol(id))] = p;
    }
    return all;
}

// The root is not below itself. The hop limit ends the walk even if the table holds a cycle.
bool below(const std::map<pid_t, Proc>& all, pid_t pid, pid_t root) {
    for (std::size_t hops = 0; hops < all.size() && pid > 1; ++hops) {
        const auto it = all.find(pid);
        if (it == all.end()) return false;
        pid = it->second.parent;
        if (pid == root) return true;
    }
    return false;
}

std::uint64_t resident_bytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

std::uint64_t web_process_rss(pid_t root) {
    const auto all = processes();
    std::uint64_t total = 0;
    for (const auto& [pid, p] : all)
        // The kernel keeps 15 characters of the name: "WebKitWebProces".
        if (p.name.rfind("WebKitWebProces", 0) == 0 && below(all, pid, root)) total += resident_bytes(pid);
    return total;
}

}  // namespace velmora::bench
