// Both copies of the header rules, the server's C++ and the engine-side
// Python module, give the same header and record text for every fixture.
#include "model_header/fixtures.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

extern char** environ;

namespace velmora::model_header::testing {
namespace {

using velmora::testing::TempDir;

// `status` is the raw value from `waitpid`, to be read with the `WIFEXITED` macros. It stays -1
// when the program could not be started, which does not read as a normal exit.
struct Captured {
    int status = -1;
    std::string out;
};

// Runs a program found on PATH and captures its standard output.
Captured run_capture(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The child keeps just the copy on its standard output.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The error comes back as the return value, not through `errno`.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    Captured run;
    if (rc != 0) {
        ::close(fds[0]);
        return run;
    }
    char buf[65536];
    // The pipe is drained before the wait: a child with more output than the pipe holds would
    // otherwise block, and so would `waitpid`. The loop ends because the parent has closed its own
    // write end.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        run.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
}

TEST(BothCopies, GiveIdenticalLinesForEveryFixture) {
    const char* source = std::getenv("VELMORA_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "VELMORA_SOURCE_DIR names the source tree";
    const std::filesystem::path root(source);

    TempDir dir;
    const auto fixtures = all_fixtures();
    std::map<std::string, std::string> expected;
    {
        // The inner block closes the stream, so the whole list is on disk before Python reads it.
        // Fixtures marked missing are listed as well, so both copies must handle an absent path.
        std::ofstream names(dir.path() / "names.txt");
        for (const auto& f : fixtures) {
            write_fixture(dir.path(), f);
            names << f.name << '\n';
        }
    }
    for (const auto& f : fixtures) {
        const auto path = dir.path() / f.name;
        // GGUF files have no safetensors header, so a dash fills that column.
        const std::string header = path.extension() == ".gguf" ? "-" : header_line(path);
        expected[f.name] = header + "\t" + record_line(path);
    }

    // `-B` keeps Python from writing bytecode files into the source tree.
    const Captured run = run_capture({"python3", "-B", (root / "tests/model_header/python_copy.py").string(),
                                      (root / "detect_worker").string(), dir.path().string(),
                                      (dir.path() / "names.txt").string()});
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "python3 failed:\n" << run.out;

    std::map<std::string, std::string> got;
    std::size_t start = 0;
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = run.out.substr(start, end - start);
        const auto tab = line.find('\t');
        // Only the first tab splits the line: "a<tab>h<tab>r" gives the name "a" and the value
        // "h<tab>r", the form stored in `expected`.
        got[line.substr(0, tab)] = line.substr(tab + 1);
    }
    ASSERT_EQ(got.size(), expected.size());
    // A name Python did not print yields an empty string from `got`, so it shows up as a mismatch
    // under that name.
    for (const auto& [name, line] : expected) EXPECT_EQ(got[name], line) << name;
}

}  // namespace
}  // namespace velmora::model_header::testing
