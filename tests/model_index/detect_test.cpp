#include "model_index/fixture.hpp"

#include "model_index/detect_child.hpp"

#include <signal.h>

namespace velmora::model_index::test {
namespace {

using velmora::testing::read_file;

class Detect : public IndexTest {
protected:
    // A shell script standing in for the engine's interpreter.
    void shim(std::string_view body) {
        const auto python = root() / "venv" / "bin" / "python";
        write_file(python, "#!/bin/sh\n" + std::string(body));
        // A newly written file is not executable, and without this the script could not be
        // started.
        fs::permissions(python, fs::perms::owner_all);
        // Empty because the shell script ignores its arguments; what it prints is fixed by the
        // test.
        write_file(dir_.path() / "app" / "detect_worker" / "detect_worker.py", "");
    }
    // Blocks until the detection coroutine is done, so the checks after it see the final result
    // and log.
    std::map<std::string, JsonObject> detect(ModelIndex& index, std::vector<std::string> paths) {
        return run(index._detect(std::move(paths)));
    }
};

TEST_F(Detect, RecordsAmongJunkLines) {
    // Draining standard input first lets the index finish sending its paths. Of the lines that
    // follow, one counts: the others are plain text, blank, an array, broken JSON, a record
    // without a path, and one for a path that was not asked for. Spaces around a record are
    // allowed.
    shim(R"(cat > /dev/null
echo "engine: loading"
echo ""
echo '   {"path": "/m/a.safetensors", "v": 2, "kind": "lora"}   '
echo '[1, 2]'
echo '{"path": broken'
echo '{"v": 2}'
echo '{"path": "/m/elsewhere.safetensors", "v": 2}'
)");
    auto index = make_index();
    const auto out = detect(*index, {"/m/a.safetensors"});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.at("/m/a.safetensors"), parse(R"({"path": "/m/a.safetensors", "v": 2, "kind": "lora"})"));
}

TEST_F(Detect, FailedRunKeepsItsRecordsAndTheTailOfItsErrors) {
    // The file does not exist and its extension is in capitals; the fallback still calls it a
    // checkpoint, so the extension is matched without regard to case.
    const auto ckpt = (dir_.path() / "x.CKPT").string();
    // A hundred lines of 14 bytes and the final END make 1403 bytes of errors, more than the 800
    // that are kept, so the log must hold the end and not the beginning.
    shim(R"(cat > /dev/null
echo '{"path": "/m/a.gguf", "v": 2, "kind": "gguf"}'
i=0; while [ $i -lt 100 ]; do printf 'error line %02d\n' $i >&2; i=$((i+1)); done
printf 'END' >&2
exit 1
)");
    auto index = make_index();
    const auto out = detect(*index, {"/m/a.gguf", ckpt, "/m/b.pth"});
    EXPECT_EQ(out.at("/m/a.gguf").at("kind"), "gguf");
    EXPECT_EQ(out.at(ckpt), parse(R"({"kind": "checkpoint", "v": 2})"));  // the header fallback
    EXPECT_FALSE(out.contains("/m/b.pth"));
    std::string warning;
    for (const auto& l : log_->lines())
        if (l.starts_with("Model detection exited with 1: ")) warning = l;
    // With no such warning the text is empty and substr throws, which fails the test as well.
    const auto tail = warning.substr(std::string_view("Model detection exited with 1: ").size());
    EXPECT_EQ(tail.size(), 800u);
    EXPECT_TRUE(tail.ends_with("error line 99\nEND"));
}

TEST_F(Detect, SleeperPastItsLimitIsKilledWithItsGroup) {
    const auto pid_file = dir_.path() / "sleeper.pid";
    // The sleeper is a child of the shell, so killing the shell alone would leave it running; its
    // process id is saved to check for that. The record is printed before `wait`, which proves
    // that even finished output is thrown away on a timeout.
    shim("sleep 300 &\necho $! > '" + pid_file.string() + "'\n" +
         "echo '{\"path\": \"/m/a.safetensors\", \"v\": 2}'\nwait\n");
    ModelIndexOptions options;
    options.detect_limit = std::chrono::seconds(1);
    auto index = make_index(std::move(options));
    const auto out = detect(*index, {"/m/a.safetensors"});
    EXPECT_TRUE(out.empty());  // nothing of a run that timed out is kept
    EXPECT_TRUE(logged("Model detection failed: model detection ran longer than 1 s"));
    const auto pid = std::stoi(read_file(pid_file));
    // Gone, or a zombie waiting for the reaper of orphans.
    wait([&] {
        // In /proc the state letter follows the process name in brackets, so ") Z " marks a
        // zombie. An empty read means that the process is gone.
        const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    });
}

TEST_F(Detect, OutputFloodIsDroppedLineByLine) {
    // Three million opening braces without a line break, then a valid record. The long line must
    // be discarded without being collected whole or parsed, and reading must pick up again at the
    // next line.
    shim(R"(cat > /dev/null
head -c 3000000 /dev/zero | tr '\0' '{'
echo
echo '{"path": "/m/a.safetensors", "v": 2, "kind": "vae"}'
)");
    auto index = make_index();
    const auto out = detect(*index, {"/m/a.safetensors"});
    EXPECT_EQ(out.at("/m/a.safetensors").at("kind"), "vae");
}

TEST_F(Detect, NoInterpreterUsesTheHeaderReaders) {
    const auto bad = dir_.path() / "bad.safetensors";
    const std::string header = R"({"t": {"dtype": "F16", "shape": [-1], "data_offsets": [0, 0]}})";
    // The header's length goes before it as 8 little-endian bytes. Writing just the first one
    // works because this header is shorter than 256 bytes.
    write_file(bad, std::string(1, char(header.size())) + std::string(7, '\0') + header);
    const auto gguf = dir_.path() / "cut.gguf";
    // Even two bytes give the base GGUF record, whereas the .pth file has no header reader and
    // gets none.
    write_file(gguf, "GG");
    auto index = make_index();
    const auto out = detect(*index, {bad.string(), gguf.string(), "/m/x.pth"});
    EXPECT_TRUE(logged("ComfyUI's Python not found: using header fallback"));
    EXPECT_EQ(out.at(gguf.string()), parse(R"({"kind": "gguf", "dtype": "gguf", "v": 2})"));
    EXPECT_FALSE(out.contains("/m/x.pth"));
    // A header that breaks the format is recorded as not analysable.
    ASSERT_TRUE(out.contains(bad.string()));
    EXPECT_TRUE(out.at(bad.string()).contains("error"));
}

TEST_F(Detect, ForeignEngineNeverPicksTheInterpreter) {
    // The script leaves a file named `ran` behind, so its absence later proves that it was not
    // started.
    shim("cat > /dev/null\necho ran > '" + (dir_.path() / "ran").string() + "'\n");
    // Never started: nothing is sent to it.
    comfy::ComfyClient foreign(http_, io_.get_executor(), "http://gpu-box.lan:8188");
    ModelIndexOptions options;
    options.app_dir = dir_.path() / "app";
    // Built directly instead of through make_index, so that it gets the foreign client; the
    // application folder therefore has to be set by hand.
    ModelIndex index(foreign, data(), nullptr, std::move(options));
    run(index._detect({"/m/a.ckpt"}));
    EXPECT_FALSE(fs::exists(dir_.path() / "ran"));
    EXPECT_TRUE(logged("ComfyUI's Python not found: using header fallback"));
}

TEST_F(Detect, ManagedRootComesFromTheSettings) {
    const auto managed = dir_.path() / "managed" / "ComfyUI";
    // The script calls a .ckpt file a "vae". The header fallback would say "checkpoint", so that
    // answer can come from nowhere but this interpreter.
    write_file(managed / "venv" / "bin" / "python",
               "#!/bin/sh\ncat > /dev/null\necho '{\"path\": \"/m/a.ckpt\", \"v\": 2, \"kind\": \"vae\"}'\n");
    fs::permissions(managed / "venv" / "bin" / "python", fs::perms::owner_all);
    write_file(dir_.path() / "app" / "detect_worker.py", "");  // beside the program
    ModelIndexOptions options;
    // The managed folder is not the usual root(), so the interpreter is found only if this
    // callable is asked.
    options.managed_root = [managed] { return std::optional<fs::path>(managed); };
    auto index = make_index(std::move(options));
    EXPECT_EQ(detect(*index, {"/m/a.ckpt"}).at("/m/a.ckpt").at("kind"), "vae");
}

// Needs /usr/bin/python3 and the source tree, taken from the environment or else the current
// folder.
TEST_F(Detect, TheRealScriptUnderAStubEngine) {
    const std::string source = std::getenv("VELMORA_SOURCE_DIR") ? std::getenv("VELMORA_SOURCE_DIR") : ".";
    // The stub engine must be created in root() before detection, since the real worker runs
    // against it; a failure here stops the test at once.
    ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import sys; sys.path.insert(0, \"" + source +
                           "/tests/python\"); from engine_stub import Engine; Engine(\"" + root().string() + "\")'")
                              .c_str()),
              0);
    fs::create_directories(root() / "venv" / "bin");
    fs::create_symlink("/usr/bin/python3", root() / "venv" / "bin" / "python");
    const auto lora = dir_.path() / "l.safetensors";
    const std::string header = R"({"lora_unet_a.lora_down.weight": {"dtype": "F16", "shape": [1], "data_offsets": [0, 0]}})";
    std::string bytes(8, '\0');
    // Writes the length byte by byte, lowest first, so a header of 256 bytes or more would work
    // too.
    for (int i = 0; i < 8; ++i) bytes[i] = char((header.size() >> (8 * i)) & 0xff);
    write_file(lora, bytes + header);
    ModelIndexOptions options;
    // Points at the source tree, so the actual worker script is run and not an empty one.
    options.app_dir = source;
    auto index = make_index(std::move(options));
    const auto out = detect(*index, {lora.string()});
    ASSERT_TRUE(out.contains(lora.string()));
    EXPECT_EQ(out.at(lora.string()).at("kind"), "lora");
    EXPECT_EQ(out.at(lora.string()).at("path"), Json(lora.string()));
}

}  // namespace
}  // namespace velmora::model_index::test
