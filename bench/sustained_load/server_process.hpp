// Programs the benchmark starts as child processes, their memory as the
// kernel counts it, and the free loopback ports they listen on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmora::bench {

class ChildProcess {
public:
    // Starts `argv` (ended with the benchmark, however it ends) with the benchmark's environment plus `env`
    // (NAME=value entries); its output goes to `log`. Throws std::runtime_error.
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> env,
                 const std::filesystem::path& log);
    ~ChildProcess();  // SIGTERM, then waits
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    bool running() const;

private:
    int pid_ = -1;
};

struct Memory {
    double rss_mb = 0;   // VmRSS: resident now
    double peak_mb = 0;  // VmHWM: the most it has been resident
};

// From /proc/<pid>/status; zeros once the process is gone.
Memory memory_of(int pid);

// A port on 127.0.0.1 that nothing listens on at the moment of asking.
std::uint16_t free_port();

}  // namespace velmora::bench
