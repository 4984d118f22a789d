// Shared set-up of the engine lifecycle tests: a manager over temporary
// engine, data, engine-node and node-pack folders, its events and log lines,
// and shim programs written as shell scripts.
#pragma once

#include "comfy_manager/comfy_manager.hpp"

#include "config/settings.hpp"
#include "core/log.hpp"
#include "net/loop.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace velmora::comfy_manager::testing {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The engine manager's log lines, as "LEVEL message".
struct LogLines : LogHandler {
    // Guards `lines`, since records may be emitted on another thread than the one that searches
    // them. A test that reads `lines` directly should do so once the logging work has ended.
    std::mutex mutex;
    std::vector<std::string> lines;
    void emit(const LogRecord& r) override {
        std::lock_guard lock(mutex);
        lines.push_back(std::string(level_name(r.level)) + " " + r.message);
    }
    bool has(const std::string& text) {
        std::lock_guard lock(mutex);
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// Writes an executable shell script.
inline void write_script(const fs::path& p, const std::string& body) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is closed at the end of this statement. That matters
    // because Linux refuses to execute a file that is still open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
}

inline void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Members are destroyed in reverse order, so the manager, declared last, goes before the settings,
// states and events that it uses. `engine` and `custom_nodes` are built from `dir` and must stay
// below it.
struct Lifecycle : ::testing::Test {
    velmora::testing::TempDir dir;
    velmora::testing::ScopedEnv env;
    asio::io_context io;
    config::Settings settings;
    std::vector<Json> states;
    std::vector<std::pair<std::string, std::string>> events;
    std::shared_ptr<LogLines> log = std::make_shared<LogLines>();
    fs::path engine = dir.path() / "engine";
    fs::path custom_nodes = engine / "ComfyUI" / "custom_nodes";
    std::unique_ptr<ComfyManager> mgr;

    Lifecycle() {
        // Set before the manager is constructed, so its data folder lies inside the temporary one
        // from the start.
        env.set("VELMORA_DATA_DIR", (dir.path() / "data").string());
        settings.comfy_install_dir = engine.string();
        add_log_handler("velmora.comfy_mgr", log);
        mgr = std::make_unique<ComfyManager>(settings, [this](Json e) { states.push_back(std::move(e)); });
        mgr->comfy_nodes_dir = dir.path() / "nodes";
        mgr->bundled_nodes_dir = dir.path() / "packs";
        mgr->on_event = [this](const std::string& kind, const std::string& text) { events.emplace_back(kind, text); };
        // An empty result stands for a program that gave no answer. Together with a `drm_root`
        // that is never created, it keeps the graphics card of the test machine out of the
        // results.
        mgr->probe.run = [](const std::vector<std::string>&, std::chrono::milliseconds) {
            return std::optional<platform::CaptureResult>();
        };
        mgr->probe.drm_root = dir.path() / "no-drm";
    }
    ~Lifecycle() override { remove_log_handler(log); }

    template <class T>
    T run(asio::awaitable<T> a) {
        return net::run_awaitable(io, std::move(a));
    }
    // "state|detail|progress" of every broadcast state.
    std::vector<std::string> state_lines() const {
        std::vector<std::string> out;
        for (const auto& e : states) {
            const auto& o = e.as_object();
            std::string line = std::string(o.at("state").as_string()) + "|" + std::string(o.at("detail").as_string());
            // `if_contains` gives null for an absent key, so a state without progress yields two
            // parts, as in "running|Движок готов", and one with progress yields three.
            if (const auto* p = o.if_contains("progress")) line += "|" + dumps_compact(*p);
            out.push_back(line);
        }
        return out;
    }
};

}  // namespace velmora::comfy_manager::testing
