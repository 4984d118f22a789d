// The executable started as the MCP stdio bridge with pipes for standard
// input and output: the test writes the agent's lines and reads every byte
// the bridge writes until it exits.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::mcp_stdio::test {

struct BridgeRun {
    std::string output;  // standard output, every byte
    int exit_code = -1;
};

struct BridgeOptions {
    std::vector<std::string> args;           // after the program name
    std::map<std::string, std::string> env;  // added to (or replacing in) this environment
    bool no_stdin = false;                   // start with standard input closed
    bool no_stdout = false;                  // start with standard output closed
};

inline BridgeRun run_bridge(const std::string& input, const BridgeOptions& o) {
    ::signal(SIGPIPE, SIG_IGN);  // a bridge that quits early closes its input
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (o.no_stdin)
        posix_spawn_file_actions_addclose(&actions, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (o.no_stdout)
        posix_spawn_file_actions_addclose(&actions, 1);
    else
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> env_entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (o.env.count(entry.substr(0, entry.find('='))) == 0) env_entries.push_back(entry);
    }
    for (const auto& [k, v] : o.env) env_entries.push_back(k + "=" + v);
    std::vector<std::string> argv{VELMORA_STUDIO_EXE};
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env_entries) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    BridgeRun run;
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return run;
    }
    // The writer runs beside the reader: a long input fills the pipe.
    std::thread writer([fd = in[1], &input] {
        for (std::size_t done = 0; done < input.size();) {
            const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        run.output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    writer.join();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace velmora::mcp_stdio::test
