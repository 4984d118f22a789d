// Runs the built VelmoraStudio executable as a child process with its own
// data folder and environment, its standard error in a file, and talks to
// it over loopback with plain sockets.
#pragma once

#include "support/test_env.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::app::test {

// A port nobody listens on right now.
inline int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

inline int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One GET with Connection: close; the status code, 0 when no answer came.
inline int http_get_status(int port, const std::string& path) {
    const int fd = connect_loopback(port);
    if (fd < 0) return 0;
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nConnection: close\r\n\r\n";
    (void)::write(fd, req.data(), req.size());
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

using velmora::testing::read_file;

class StudioProcess {
public:
    struct Options {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;  // added to a clean program environment
        bool close_std_streams = false;          // start without standard output and error
        std::string program = VELMORA_STUDIO_EXE;  // another path of the executable (its own APP_DIR)
    };

    StudioProcess(const velmora::testing::TempDir& home, Options o)
        : stderr_path_(home.path() / "stderr.txt") {
        std::map<std::string, std::string> env = o.env;
        env.emplace("VELMORA_DATA_DIR", (home.path() / "data").string());
        env.emplace("HOME", (home.path() / "home").string());
        env.emplace("XDG_CONFIG_HOME", (home.path() / "config").string());
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name.rfind("VELMORA_", 0) == 0 || name == "LOCALAPPDATA" || name == "XDG_DATA_HOME" ||
                env.count(name) != 0)
                continue;
            entries.push_back(entry);
        }
        for (const auto& [k, v] : env) entries.push_back(k + "=" + v);

        std::vector<std::string> argv{o.program};
        argv.insert(argv.end(), o.args.begin(), o.args.end());
        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : entries) cenv.push_back(e.data());
        cenv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (o.close_std_streams) {
            posix_spawn_file_actions_addclose(&actions, 1);
            posix_spawn_file_actions_addclose(&actions, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                             0644);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        const int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    }

    ~StudioProcess() {
        if (!exit_code_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    // Standard output and error of the run so far.
    std::string output() const { return read_file(stderr_path_); }

    // Waits until `port` accepts connections; false when the process ended
    // first or nothing listened within a minute.
    bool wait_listening(int port) {
        for (int i = 0; i < 1200; ++i) {
            if (const int fd = connect_loopback(port); fd >= 0) {
                ::close(fd);
                return true;
            }
            if (ended()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Waits until the output holds `text`; false when a minute passed first.
    bool wait_output(const std::string& text) {
        for (int i = 0; i < 1200; ++i) {
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void signal(int signo) { ::kill(pid_, signo); }
    pid_t pid() const { return pid_; }

    // The exit code (128 + the signal when a signal ended it).
    int wait() {
        if (!exit_code_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return *exit_code_;
    }

private:
    bool ended() {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    std::filesystem::path stderr_path_;
    pid_t pid_ = 0;
    std::optional<int> exit_code_;
};

}  // namespace velmora::app::test
