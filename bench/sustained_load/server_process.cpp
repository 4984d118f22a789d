/*
 * Starts and stops child processes on Linux, reads their memory use from /proc and finds ports for
 * them. ChildProcess does all its preparation before fork and owns the child until its destructor
 * has ended and reaped it.
 */
#include "server_process.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace velmora::bench {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env,
                           const std::filesystem::path& log) {
    // The benchmark's own variables, but for those `env` gives again.
    const auto given = [&env](std::string_view entry) {
        // The name keeps its equals sign, so an `env` entry PATHS=x does not hide an inherited
        // PATH=y.
        const auto name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(name); });
    };
    std::vector<std::string> inherited;
    for (char** e = environ; *e != nullptr; ++e)
        if (!given(*e)) inherited.emplace_back(*e);
    env.insert(env.begin(), inherited.begin(), inherited.end());
    // These point into the strings of argv and env, so both lists must be final by now. They are
    // built before fork because the child should do little more than system calls.
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) throw std::runtime_error("could not write " + log.string());
    pid_ = fork();
    if (pid_ == 0) {
        // The child goes when the benchmark goes, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Runs args[0] as a path, without searching PATH. The log descriptor closes here by
        // itself, while its copies on 1 and 2 stay open.
        execve(args[0], args.data(), envp.data());
        // Leaves without running the parent's exit handlers or flushing its buffers a second time.
        _exit(127);
    }
    close(out);
    if (pid_ < 0) throw std::runtime_error("could not start " + argv[0]);
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

bool ChildProcess::running() const {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
}

Memory memory_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    Memory m;
    std::string key;
    double kb = 0;
    while (in >> key) {
        // The kernel gives kilobytes: 204800 becomes 200.
        if (key == "VmRSS:" && in >> kb) m.rss_mb = kb / 1024;
        if (key == "VmHWM:" && in >> kb) m.peak_mb = kb / 1024;
    }
    return m;
}

std::uint16_t free_port() {
    namespace ip = boost::asio::ip;
    boost::asio::io_context io;
    // Port 0 lets the kernel choose; the port is released again on return.
    ip::tcp::acceptor acceptor(io, ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace velmora::bench
