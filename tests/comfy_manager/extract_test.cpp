// Unpacking 7z archives written here with libarchive: the wrapper folder is
// lifted into place, over an existing engine too; entries that would land
// outside the engine folder are refused; 7-Zip and bsdtar shims that fail
// hand over to the in-process reader.
#include "comfy_manager/extract.hpp"
#include "comfy_manager/errors.hpp"

#include "core/log.hpp"
#include "seven_zip.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace velmora::comfy_manager {
namespace {

namespace fs = std::filesystem;
using testing::Entry;
using testing::write_7z;
using velmora::testing::read_file;

// Records the warning lines of the engine manager.
struct Lines : LogHandler {
    std::vector<std::string> lines;
    void emit(const LogRecord& r) override { lines.push_back(r.message); }
};

struct Extract : ::testing::Test {
    velmora::testing::TempDir dir;
    velmora::testing::ScopedEnv env;
    fs::path archive = dir.path() / "engine.7z";
    fs::path dest = dir.path() / "engine";
    fs::path bin = dir.path() / "bin";
    std::shared_ptr<Lines> log = std::make_shared<Lines>();

    // A PATH holding only the empty bin folder hides tools installed on the machine, so each test
    // decides which unpacking ways exist.
    Extract() {
        fs::create_directories(bin);
        env.set(
            "PATH",
            bin.string());  // neither 7z nor bsdtar unless a test adds one; shims name their tools in full
        add_log_handler("velmora.comfy_mgr", log);
    }
    // The handler is registered outside the fixture; left in place, it would go on collecting
    // lines from later tests.
    ~Extract() override { remove_log_handler(log); }
    void shim(const std::string& name, const std::string& body) {
        // The temporary stream closes at the end of this statement, before the script can be run;
        // Linux refuses to execute a file still open for writing.
        std::ofstream(bin / name) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(bin / name, fs::perms::owner_all);
    }
};

// Each entry is a path, then the content or, for a symlink, the target, then the kind, a plain
// file by default. Folders come before what they hold.
const std::vector<Entry> PORTABLE = {
    {"ComfyUI_windows_portable", "", Entry::dir},
    {"ComfyUI_windows_portable/ComfyUI", "", Entry::dir},
    {"ComfyUI_windows_portable/ComfyUI/main.py", "print('engine')\n"},
    {"ComfyUI_windows_portable/ComfyUI/models", "", Entry::dir},
    {"ComfyUI_windows_portable/ComfyUI/models/readme.txt", "new"},
    {"ComfyUI_windows_portable/ComfyUI/latest", "main.py", Entry::symlink},
    {"ComfyUI_windows_portable/run.bat", "run"},
};

TEST_F(Extract, WrapperLiftedIntoAnEmptyFolder) {
    write_7z(archive, PORTABLE);
    // The destination does not exist yet; unpacking has to create it.
    _extract_7z(archive, dest);
    EXPECT_EQ(read_file(dest / "ComfyUI" / "main.py"), "print('engine')\n");
    EXPECT_EQ(read_file(dest / "run.bat"), "run");
    EXPECT_TRUE(fs::is_symlink(dest / "ComfyUI" / "latest"));
    EXPECT_FALSE(fs::exists(dest / "ComfyUI_windows_portable"));
    EXPECT_TRUE(log->lines.empty()) << "no tool, no warning";
}

// The merge works file by file: readme.txt and run.bat are in the archive and get replaced, while
// mine.safetensors is not and survives. Swapping the whole models folder would lose the user's
// models.
TEST_F(Extract, OverAnExistingEngineFoldersMergeAndFilesReplace) {
    fs::create_directories(dest / "ComfyUI" / "models");
    std::ofstream(dest / "ComfyUI" / "models" / "readme.txt") << "old";
    std::ofstream(dest / "ComfyUI" / "models" / "mine.safetensors") << "kept";
    std::ofstream(dest / "run.bat") << "old run";
    write_7z(archive, PORTABLE);
    _extract_7z(archive, dest);
    EXPECT_EQ(read_file(dest / "ComfyUI" / "models" / "readme.txt"), "new");
    EXPECT_EQ(read_file(dest / "ComfyUI" / "models" / "mine.safetensors"), "kept");
    EXPECT_EQ(read_file(dest / "run.bat"), "run");
    EXPECT_TRUE(fs::is_symlink(dest / "ComfyUI" / "latest")) << "links are copied as links";
    EXPECT_FALSE(fs::exists(dest / "ComfyUI_windows_portable"));
}

// The wrapper is lifted only when it holds ComfyUI/main.py. The second archive has the wrapper but
// other.py instead, so its tree stays where it was unpacked.
TEST_F(Extract, WithoutWrapperOrMainPyNothingMoves) {
    write_7z(archive, {{"loose.txt", "a"}});
    _extract_7z(archive, dest);
    EXPECT_EQ(read_file(dest / "loose.txt"), "a");

    write_7z(archive, {{"ComfyUI_windows_portable/ComfyUI/other.py", "b"}});
    _extract_7z(archive, dest);
    EXPECT_EQ(read_file(dest / "ComfyUI_windows_portable" / "ComfyUI" / "other.py"), "b");
    EXPECT_FALSE(fs::exists(dest / "ComfyUI"));
}

struct EscapeCase {
    std::string_view name;
    std::vector<Entry> entries;
};

class Escapes : public Extract, public ::testing::WithParamInterface<EscapeCase> {};

// The destination is the engine folder inside the temporary one, so "../escaped" and
// "a/../../escaped" both point at "escaped" beside it. In symlink_out the link leads to that same
// parent and the next entry would be written through it. symlink_absolute must be refused for the
// link alone, with nothing written through it.
TEST_P(Escapes, NothingLandsOutside) {
    write_7z(archive, GetParam().entries);
    EXPECT_THROW(_extract_7z(archive, dest), ComfyManagerError);
    EXPECT_FALSE(fs::exists(dir.path() / "escaped"));
    EXPECT_FALSE(fs::exists(fs::path("/tmp/velmora-escaped-entry")));
}

INSTANTIATE_TEST_SUITE_P(
    ComfyManager, Escapes,
    ::testing::Values(EscapeCase{"dot_dot", {{"../escaped", "x"}}},
                      EscapeCase{"inner_dot_dot", {{"a/../../escaped", "x"}}},
                      EscapeCase{"absolute", {{"/tmp/velmora-escaped-entry", "x"}}},
                      EscapeCase{"symlink_out", {{"link", "../", Entry::symlink}, {"link/escaped", "x"}}},
                      EscapeCase{"symlink_absolute", {{"link", "/tmp", Entry::symlink}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Extract, FailingToolsHandOverToTheReader) {
    shim("7z", "exit 2");
    // $0 is the path of the shim, so the mark lands in bin as bsdtar-ran and proves that the
    // second tool was tried before the reader took over.
    shim("bsdtar", "echo ran > \"$0-ran\"; exit 2");
    write_7z(archive, PORTABLE);
    _extract_7z(archive, dest);
    EXPECT_EQ(read_file(dest / "ComfyUI" / "main.py"), "print('engine')\n");
    // Only the 7z failure is logged; the failure of bsdtar adds no line of its own.
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_EQ(log->lines[0], "[ComfyUI] 7z вернул код 2, пробую tar/py7zr...");
    EXPECT_TRUE(fs::exists(bin / "bsdtar-ran"));
    EXPECT_EQ(_find_7z(), bin / "7z");
}

TEST_F(Extract, ASuccessfulToolIsTheLastWay) {
    // A 7-Zip stand-in that unpacks with its own arguments: x ARCHIVE -oDEST -y.
    shim("7za",
         "dest=\"${3#-o}\"; /bin/mkdir -p \"$dest/ComfyUI_windows_portable/ComfyUI\";"
         " echo tool > \"$dest/ComfyUI_windows_portable/ComfyUI/main.py\"; [ \"$4\" = -y ]");
    write_7z(archive, {{"unused", "x"}});
    _extract_7z(archive, dest);
    // The tool's output goes through the same lifting as the reader's.
    EXPECT_EQ(read_file(dest / "ComfyUI" / "main.py"), "tool\n");
    // The archive's real entry is missing, which shows that the in-process reader never ran after
    // the tool succeeded.
    EXPECT_FALSE(fs::exists(dest / "unused"));
}

}  // namespace
}  // namespace velmora::comfy_manager
