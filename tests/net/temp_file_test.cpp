// The names of upload bodies and form parts, and the start's removal of
// those that ended servers left in a temporary folder others may share.
#include "net/temp_file.hpp"

#include "core/ids.hpp"
#include "support/ended_pid.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::net {
namespace {

namespace fs = std::filesystem;

using velmora::testing::ended_pid;

const std::string HEX = "0123456789abcdef";

struct SpoolNameCase {
    std::string_view name;
    std::string file;
    bool stale;
};
class SpoolNames : public ::testing::TestWithParam<SpoolNameCase> {};
TEST_P(SpoolNames, StaleOnlyWhenTheirServerEnded) {
    EXPECT_EQ(TempFile::is_stale_name(GetParam().file), GetParam().stale) << GetParam().file;
}
INSTANTIATE_TEST_SUITE_P(
    TempFile, SpoolNames,
    ::testing::Values(
        SpoolNameCase{"ended_upload", "velmora-" + std::to_string(ended_pid()) + "-" + HEX + ".upload", true},
        SpoolNameCase{"ended_part", "velmora-" + std::to_string(ended_pid()) + "-" + HEX + ".part", true},
        // An earlier process under this one's id: at start nothing is ours yet.
        SpoolNameCase{"own_id", "velmora-" + std::to_string(::getpid()) + "-" + HEX + ".upload", true},
        SpoolNameCase{"running_server", "velmora-" + std::to_string(::getppid()) + "-" + HEX + ".upload",
                      false},
        // Without an id, a server of an older version may still be receiving.
        SpoolNameCase{"older_form", "velmora-" + HEX + ".upload", false},
        SpoolNameCase{"short_random",
                      "velmora-" + std::to_string(ended_pid()) + "-" + HEX.substr(1) + ".upload", false},
        SpoolNameCase{"no_suffix", "velmora-" + std::to_string(ended_pid()) + "-" + HEX, false},
        SpoolNameCase{"odd_suffix", "velmora-" + std::to_string(ended_pid()) + "-" + HEX + ".up-load", false},
        SpoolNameCase{"leading_zero", "velmora-0" + std::to_string(ended_pid()) + "-" + HEX + ".upload",
                      false},
        SpoolNameCase{"another_program", "other-" + std::to_string(ended_pid()) + "-" + HEX + ".upload",
                      false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(TempFile, NamesCarryTheProcessAndOnlyEndedServersFilesAreRemoved) {
    const fs::path dir = fs::temp_directory_path() / ("velmora-spool-" + random_hex(12));
    fs::create_directories(dir);
    TempFile live = TempFile::create(dir, "upload");
    const std::string own_prefix = "velmora-" + std::to_string(::getpid()) + "-";
    EXPECT_TRUE(live.path().filename().string().starts_with(own_prefix)) << live.path();

    const std::string ended = "velmora-" + std::to_string(ended_pid()) + "-" + HEX + ".upload";
    const std::string running = "velmora-" + std::to_string(::getppid()) + "-" + HEX + ".part";
    for (const auto& n : {ended, running}) std::ofstream(dir / n) << "body";
    const std::string live_name = live.path().filename().string();
    live.release();  // as a file of an earlier process with this id

    EXPECT_EQ(TempFile::remove_stale(dir), 2u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{running});
    EXPECT_FALSE(fs::exists(dir / live_name));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velmora::net
