/*
 * Checks how the shell's address is put together and how the start-up waits for the token file.
 * The wait tests use a temporary folder and cover a token that is present, blank, missing or
 * written late.
 */
#include "studio_browser/studio_main.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace velmora::studio_browser {
namespace {

using testing::TempDir;

TEST(ShellAddress, BaseAndShellUrls) {
    // A given address wins over the port argument, which counts only when the address is empty.
    EXPECT_EQ(_base_url("http://127.0.0.1:7777///", 1), "http://127.0.0.1:7777");
    EXPECT_EQ(_base_url("", 7790), "http://127.0.0.1:7790");
    EXPECT_EQ(_shell_url("http://127.0.0.1:7777", "tok"), "http://127.0.0.1:7777/studio-shell?t=tok");
    EXPECT_EQ(_shell_url("http://127.0.0.1:7777", ""), "http://127.0.0.1:7777/studio-shell");
}

TEST(TokenWait, StripsTheToken) {
    TempDir dir;
    std::ofstream(dir.path() / ".studio_token") << "  abc\n";
    EXPECT_EQ(_wait_for_token(dir.path(), 3, 0.001), "abc");
}

TEST(TokenWait, BlankOrMissingFileGivesNoToken) {
    TempDir dir;
    EXPECT_EQ(_wait_for_token(dir.path(), 3, 0.001), "");
    std::ofstream(dir.path() / ".studio_token") << " \n ";
    EXPECT_EQ(_wait_for_token(dir.path(), 3, 0.001), "");
}

TEST(TokenWait, FileWrittenDuringTheWaitIsPickedUp) {
    TempDir dir;
    std::ofstream(dir.path() / ".studio_token");  // empty: the wait goes on
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The token is written under another name and renamed into place, so the waiting side sees
        // either the empty file or the whole token, not half of it.
        std::ofstream(dir.path() / ".studio_token.tmp") << "late";
        std::filesystem::rename(dir.path() / ".studio_token.tmp", dir.path() / ".studio_token");
    });
    // Enough rounds that the writer always comes first, however loaded the machine.
    EXPECT_EQ(_wait_for_token(dir.path(), 100000, 0.01), "late");
    // The writer uses `dir` by reference, so it has to end before `dir` is destroyed.
    writer.join();
}

}  // namespace
}  // namespace velmora::studio_browser
