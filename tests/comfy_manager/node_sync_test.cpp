// Node sync: the guard and the system's engine nodes, the two packs with
// their markers and filtered requirements, the configuration's version, and
// the requirements filter line by line.
#include "comfy_manager/engine_config.hpp"
#include "comfy_manager/node_sync.hpp"

#include "core/atomic_write.hpp"
#include "core/file_digest.hpp"
#include "lifecycle_fixture.hpp"

namespace velmora::comfy_manager {
namespace {

using namespace testing;
using velmora::testing::read_file;

// Scripts one interpreter that acts as pip: `pip_log` collects its arguments with the file it was
// given, and `pip_code` holds the exit code it returns.
struct NodeSync : Lifecycle {
    fs::path pip_log = dir.path() / "pip.log";
    fs::path pip_code = dir.path() / "pip.code";
    fs::path config_file = engine / "velmora_comfy.json";

    NodeSync() {
        // The engine's interpreter: logs the pip arguments and the filtered
        // file, answers with the scripted code.
        write_script(engine / "python_embeded" / "python.exe",
                     "for a; do last=$a; done\n"
                     "echo \"ARGS $*\" >> '" + pip_log.string() + "'\n"
                     "cat \"$last\" >> '" + pip_log.string() + "'\n"
                     "exit $(cat '" + pip_code.string() + "')");
        // The script reads this file at each run, so a test can change the result without writing
        // the script again.
        write_text(pip_code, "0");
        // "other" has no common prefix with the rest and must be copied all the same, while
        // "__init__" must be skipped, so the choice does not go by the prefix.
        for (const char* k : {"velmora_krea_steer", "velmora_krea_control", "velmora_text_stream", "other", "__init__"})
            write_text(mgr->comfy_nodes_dir / (std::string(k) + ".py"), std::string("# node ") + k + "\n");
        write_text(mgr->bundled_nodes_dir / "ComfyUI-GGUF" / "nodes.py", "gguf pack\n");
        // Blanks around the name, a torch line, a comment and an empty line: one requirement,
        // gguf>=0.13, is left. The second pack tests CRLF line ends, a foreign index and a capital
        // letter in Torchvision, and leaves opencv-python.
        write_text(mgr->bundled_nodes_dir / "ComfyUI-GGUF" / "requirements.txt", "  gguf>=0.13  \ntorch\n# c\n\n");
        write_text(mgr->bundled_nodes_dir / "comfyui_controlnet_aux" / "requirements.txt",
                   "opencv-python\r\n--extra-index-url https://elsewhere.example/simple\r\nTorchvision>=0.16\r\n");
    }
    void sync() { run(mgr->sync_velmora_nodes()); }
    // Replaces the whole configuration and takes any JSON value, so that versions of the wrong
    // type can be stored too.
    void set_config_version(const Json& v) {
        JsonObject cfg;
        cfg["variant"] = "nvidia";
        cfg["nodes_version"] = v;
        atomic_write_json(config_file, cfg, JsonWriteOptions{false, 2, std::nullopt, FileAccess::shared});
    }
    int pip_runs() const {
        const std::string log_text = read_file(pip_log);
        int n = 0;
        // Each interpreter call writes one "ARGS " line, so the matches are the runs. The log is
        // never emptied, and the count covers all syncs of a test.
        for (std::size_t at = log_text.find("ARGS "); at != std::string::npos; at = log_text.find("ARGS ", at + 1)) ++n;
        return n;
    }
    fs::path marker(const std::string& pack) const { return custom_nodes / pack / ".velmora_installed"; }
    int setup_events() const {
        int n = 0;
        // Each comparison adds 0 or 1, which counts the events with exactly this text.
        for (const auto& e : events) n += e.second == "Компоненты движка настроены";
        return n;
    }
};

TEST_F(NodeSync, FirstInstallCopiesInstallsAndMarks) {
    sync();
    EXPECT_EQ(read_file(custom_nodes / "velmora_guard" / "__init__.py"), _VELMORA_GUARD_NODE);
    for (const char* k : {"velmora_krea_steer", "velmora_krea_control", "velmora_text_stream", "other"}) {
        // A single node file becomes a folder of the same name that holds the file and a generated
        // __init__.py.
        EXPECT_EQ(read_file(custom_nodes / k / (std::string(k) + ".py")), std::string("# node ") + k + "\n");
        EXPECT_EQ(read_file(custom_nodes / k / "__init__.py"), node_init_content(k));
    }
    EXPECT_FALSE(fs::exists(custom_nodes / "__init__"));
    EXPECT_EQ(read_file(custom_nodes / "ComfyUI-GGUF" / "nodes.py"), "gguf pack\n");

    const std::string pip = read_file(pip_log);
    // One run for each pack. The engine nodes and the guard need no pip.
    EXPECT_EQ(pip_runs(), 2);
    EXPECT_NE(pip.find("ARGS -m pip install -q --disable-pip-version-check -r /"), std::string::npos);
    EXPECT_NE(pip.find("velmora_req_"), std::string::npos);
    // The kept lines, in order, torch and the other index left out.
    EXPECT_NE(pip.find(".txt\ngguf>=0.13\nARGS"), std::string::npos) << pip;
    // "opencv-python" and its line break are 14 characters. The size is tested first because the
    // subtraction is unsigned and would wrap round on a shorter log.
    EXPECT_TRUE(pip.size() > 14 && pip.substr(pip.size() - 14) == "opencv-python\n") << pip;
    EXPECT_TRUE(log->has("WARNING [ComfyUI] Строка requirements пропущена (другой источник пакетов): "
                         "--extra-index-url https://elsewhere.example/simple"));
    // The filtered files are gone.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_EQ(pip.find(e.path().filename().string() + "\n"), std::string::npos) << e.path();

    // The digest is that of the installed requirements file as a whole, not of its filtered lines,
    // so a changed torch line would alter it as well.
    const std::string sha = sha256_file(custom_nodes / "ComfyUI-GGUF" / "requirements.txt");
    EXPECT_EQ(read_file(marker("ComfyUI-GGUF")), "{\n  \"nodes_version\": 1,\n  \"req_sha256\": \"" + sha + "\"\n}");
    EXPECT_EQ(_read_existing_comfy_config(config_file).at("nodes_version"), Json(1));
    // One event for the whole sync, not one for each pack.
    EXPECT_EQ(setup_events(), 1);
}

TEST_F(NodeSync, SteadyStateCopiesOnlyTheEngineNodes) {
    sync();
    // An unchanged time shows that the marker was not written again, which its content alone could
    // not tell.
    const auto marker_time = fs::last_write_time(marker("ComfyUI-GGUF"));
    // Both edits must be undone or taken over by the next sync: the new source replaces the
    // installed node, and the built-in guard text replaces the old one. The packs are left alone
    // because their markers still match.
    write_text(mgr->comfy_nodes_dir / "velmora_text_stream.py", "# changed\n");
    write_text(custom_nodes / "velmora_guard" / "__init__.py", "old guard");
    events.clear();
    sync();
    // Still the two runs of the first sync, so the second one started no pip.
    EXPECT_EQ(pip_runs(), 2);
    EXPECT_EQ(fs::last_write_time(marker("ComfyUI-GGUF")), marker_time);
    EXPECT_EQ(read_file(custom_nodes / "velmora_text_stream" / "velmora_text_stream.py"), "# changed\n");
    EXPECT_EQ(read_file(custom_nodes / "velmora_guard" / "__init__.py"), _VELMORA_GUARD_NODE);
    EXPECT_EQ(setup_events(), 0);
}

TEST_F(NodeSync, AMarkerOrAPackDeletedByHandIsInstalledAgain) {
    sync();
    fs::remove(marker("ComfyUI-GGUF"));
    fs::remove_all(custom_nodes / "comfyui_controlnet_aux");
    // Tells a reinstall from a fresh copy. With just the marker missing, pip runs again but the
    // pack's folder is not replaced, so this file has to survive.
    write_text(custom_nodes / "ComfyUI-GGUF" / "local.txt", "kept");
    events.clear();
    sync();
    // Two runs from the first sync and one for each damaged pack make four.
    EXPECT_EQ(pip_runs(), 4);
    EXPECT_EQ(read_file(custom_nodes / "ComfyUI-GGUF" / "local.txt"), "kept");  // the folder stayed
    EXPECT_TRUE(fs::is_regular_file(marker("ComfyUI-GGUF")));
    EXPECT_TRUE(fs::is_regular_file(marker("comfyui_controlnet_aux")));
    EXPECT_EQ(setup_events(), 1);
}

TEST_F(NodeSync, AFailedInstallLeavesNoMarkerAndTheVersionAsItWas) {
    write_script(engine / "python_embeded" / "python.exe",
                 "i=0; while [ $i -lt 50 ]; do echo \"pip output line $i\"; i=$((i+1)); done; exit 1");
    sync();
    EXPECT_FALSE(fs::exists(marker("ComfyUI-GGUF")));
    EXPECT_FALSE(fs::exists(marker("comfyui_controlnet_aux")));
    // The version is stored only after success. Leaving it out lets the next sync see that the
    // work is not done.
    EXPECT_FALSE(_read_existing_comfy_config(config_file).contains("nodes_version"));
    std::string warning;
    for (const auto& l : log->lines)
        if (l.find("pip install для ComfyUI-GGUF завершился с кодом 1: ") != std::string::npos) warning = l;
    ASSERT_FALSE(warning.empty());
    const std::string tail = warning.substr(warning.find("кодом 1: ") + std::string("кодом 1: ").size());
    EXPECT_EQ(tail.size(), 300u);
    EXPECT_EQ(tail.substr(tail.size() - 19), "pip output line 49\n");
    EXPECT_EQ(setup_events(), 0);
}

TEST_F(NodeSync, OnlyTorchLinesInstallNothingAndMarkTheHash) {
    write_text(mgr->bundled_nodes_dir / "ComfyUI-GGUF" / "requirements.txt", "torch\n# only\n\ntorchaudio\n");
    fs::remove(mgr->bundled_nodes_dir / "comfyui_controlnet_aux" / "requirements.txt");
    // Without an interpreter a pip call could not succeed, so the markers checked below prove that
    // none was needed.
    fs::remove(engine / "python_embeded" / "python.exe");
    sync();
    EXPECT_EQ(pip_runs(), 0);
    // The marker holds the digest although no line was installed, so the next sync can tell that
    // this file has been dealt with.
    const std::string sha = sha256_file(custom_nodes / "ComfyUI-GGUF" / "requirements.txt");
    EXPECT_NE(read_file(marker("ComfyUI-GGUF")).find(sha), std::string::npos);
    EXPECT_NE(read_file(marker("comfyui_controlnet_aux")).find("\"req_sha256\": \"\""), std::string::npos);
}

struct VersionCase {
    const char* name;
    Json stored;
    bool upgrade;
};

class StoredVersion : public NodeSync, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(StoredVersion, DecidesTheUpgrade) {
    sync();  // installed once, markers at 1
    set_config_version(GetParam().stored);
    // Something that a plain copy leaves in place and a rebuilt node folder loses. It shows
    // whether the upgrade path was taken.
    fs::create_directories(custom_nodes / "velmora_krea_steer" / "__pycache__");
    // Makes the pack's marker outdated in every case. Without an upgrade the pack is only
    // installed again in its old folder; with one the folder is replaced and local.txt disappears.
    write_text(marker("ComfyUI-GGUF"), R"({"nodes_version": 0, "req_sha256": null})");
    write_text(custom_nodes / "ComfyUI-GGUF" / "local.txt", "x");
    sync();
    EXPECT_EQ(fs::exists(custom_nodes / "velmora_krea_steer" / "__pycache__"), !GetParam().upgrade);
    // An upgrade copies the old-marker pack afresh.
    EXPECT_EQ(fs::exists(custom_nodes / "ComfyUI-GGUF" / "local.txt"), !GetParam().upgrade);
    // The stored version ends at 1 in all cases, even when it was 2 before.
    EXPECT_EQ(_read_existing_comfy_config(config_file).at("nodes_version"), Json(1));
}

// The values true, "1" and 1.0 are no integers and count as no version, and 0 is below 1, so these
// four upgrade. The integers 1 and 2 are not below the current version and do not.
INSTANTIATE_TEST_SUITE_P(ComfyManager, StoredVersion,
                         ::testing::Values(VersionCase{"true", Json(true), true},
                                           VersionCase{"text", Json("1"), true},
                                           VersionCase{"float", Json(1.0), true},
                                           VersionCase{"zero", Json(0), true},
                                           VersionCase{"two", Json(2), false},
                                           VersionCase{"one", Json(1), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeSync, CountedPacksAdvanceTheSetupSteps) {
    // Acts as a set-up of four steps with one finished. Each pack adds one, so the step goes from
    // 1 to 3 and the last progress is 3/4 = 0.75.
    mgr->setup_total = 4;
    mgr->setup_step = 1;
    sync();
    EXPECT_EQ(mgr->setup_step, 3);
    const auto lines = state_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "configuring|Загружено 1 из 4 · Настройка компонентов…"),
              lines.end());
    EXPECT_EQ(lines.back(), "configuring|Загружено 3 из 4 · Настройка компонентов…|0.75");
}

TEST_F(NodeSync, AGuardThatCannotBeWrittenIsOnlyLogged) {
    // A regular file where the guard's folder belongs makes creating it fail. The call must return
    // normally and leave just a warning, so a sync is not broken by it.
    write_text(custom_nodes / "velmora_guard", "a file where the folder goes");
    mgr->_ensure_guard_node();
    EXPECT_TRUE(log->has("WARNING [ComfyUI] Could not install velmora_guard node: "));
}

struct FilterCase {
    const char* line;
    const char* kept;  // nullptr: dropped
};

TEST(RequirementsFilter, LineByLine) {
    // The name must be torch, torchvision or torchaudio as a whole, in any letter case, whatever
    // extra, version, marker or URL follows. Names that merely contain it, such as torchsde, stay.
    // Options that name another package source are dropped in their short, joined and long forms,
    // while -r is kept.
    const FilterCase rows[] = {
        {"torch", nullptr},
        {"Torch==2.1.0", nullptr},
        {"torchvision >=0.16", nullptr},
        {"torchaudio", nullptr},
        {"torch[cuda]", nullptr},
        {"torch ; sys_platform == 'win32'", nullptr},
        {"torch @ https://example.invalid/torch.whl", nullptr},
        {"torch # a comment", nullptr},
        {"torchsde", "torchsde"},
        {"torch-directml", "torch-directml"},
        {"pytorch-lightning", "pytorch-lightning"},
        {"   ", nullptr},
        {"# comment", nullptr},
        {"  gguf>=0.13  ", "gguf>=0.13"},
        {"-i https://elsewhere.example/simple", nullptr},
        {"--index-url=https://elsewhere.example/simple", nullptr},
        {"--extra-index-url https://elsewhere.example/simple", nullptr},
        {"-f https://elsewhere.example/wheels", nullptr},
        {"-fhttps://elsewhere.example/wheels", nullptr},
        {"--find-links ./wheels", nullptr},
        {"--trusted-host elsewhere.example", nullptr},
        {"-r other.txt", "-r other.txt"},
    };
    for (const FilterCase& row : rows) {
        // Each row is a text of one line, so the result holds either that line, trimmed, or
        // nothing.
        const auto kept = filtered_requirement_lines(row.line);
        if (row.kept)
            EXPECT_EQ(kept, std::vector<std::string>{row.kept}) << row.line;
        else
            EXPECT_TRUE(kept.empty()) << row.line;
    }
}

TEST(RequirementsFilter, FileOrNone) {
    velmora::testing::TempDir dir;
    // The literal is split after \xff because c is a hex digit and would be read as part of the
    // escape. A lone \r ends a line just as \n and \r\n do.
    write_text(dir.path() / "req.txt", "a\rb\n\xff" "c\r\ntorch\n");
    const auto filtered = _filter_torch_requirements(dir.path() / "req.txt");
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->parent_path(), fs::temp_directory_path());
    EXPECT_EQ(filtered->filename().string().rfind("velmora_req_", 0), 0u);
    EXPECT_EQ(filtered->extension(), ".txt");
    // The line ends are unified to \n, and the byte 0xFF, which is not valid UTF-8, becomes the
    // replacement character EF BF BD.
    EXPECT_EQ(read_file(*filtered), "a\nb\n\xEF\xBF\xBD" "c\n");
    // The filtered file belongs to the caller, who has to delete it after use.
    fs::remove(*filtered);
    write_text(dir.path() / "req.txt", "torch\n\n");
    // When no line is left there is no path, so the caller has neither a file to pass to pip nor
    // one to delete.
    EXPECT_FALSE(_filter_torch_requirements(dir.path() / "req.txt"));
}

}  // namespace
}  // namespace velmora::comfy_manager
