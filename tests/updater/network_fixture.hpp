// An update manager in a fresh data folder that talks to the fake update
// server, on a loop the test drives, with manifests signed by a test key.
#pragma once

#include "core/clock.hpp"
#include "core/file_digest.hpp"
#include "core/log.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "support/fake_update_server/fake_update_server.hpp"
#include "support/test_env.hpp"
#include "updater/download_url.hpp"
#include "updater/test_signer.hpp"
#include "updater/update_manager.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace velmora::updater::testing {

namespace fs = std::filesystem;
using velmora::testing::write_file;

using velmora::sha256_hex;

using velmora::testing::read_file;

// Installer bytes that differ from offset to offset.
inline std::string installer_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

// Awaits `a` and drops its value: a task body that outlives the expression
// that made it (a lambda coroutine would refer to its gone closure).
template <class T>
boost::asio::awaitable<void> discard(boost::asio::awaitable<T> a) {
    co_await std::move(a);
}

struct ManifestSpec {
    std::string version = "1.2.0";
    std::string channel = "beta";
    std::string url_path = "/files/VelmoraStudio-1.2.0.exe";
    std::string mirror_path;  // "" for no mirror
    std::string sha256;
    std::int64_t size = 0;  // 0 leaves "size_bytes" out
};

class NetworkTest : public ::testing::Test {
public:
    NetworkTest() : http(std::make_unique<net::HttpClient>(io.get_executor())) { set_stderr_logging(false); }
    ~NetworkTest() override { http.reset(); }

    UpdateManagerOptions options(std::string current = "0.1.0-beta") {
        UpdateManagerOptions o;
        o.public_key = signer.public_raw();
        o.current_version = std::move(current);
        o.update_url = fake.base_url();
        return o;
    }
    std::unique_ptr<UpdateManager> manager(std::string current = "0.1.0-beta") {
        return std::make_unique<UpdateManager>(settings_for_dir(), options(std::move(current)));
    }
    // Settings whose data folder is the test's folder.
    const config::Settings& settings_for_dir() {
        env.set("VELMORA_DATA_DIR", dir.path().string());
        settings = config::Settings();
        return settings;
    }

    JsonObject manifest(const ManifestSpec& m) {
        JsonObject update{{"url", address(m.url_path)},
                          {"mirror_url", m.mirror_path.empty() ? "" : address(m.mirror_path)},
                          {"sha256", m.sha256.empty() ? std::string(64, 'a') : m.sha256}};
        if (m.size) update["size_bytes"] = m.size;
        JsonObject o{{"version", m.version},       {"channel", m.channel},
                     {"min_required_version", ""}, {"published_at", "2024-06-01"},
                     {"notes_en", "Notes"},        {"notes_ru", "Заметки"},
                     {"assets3d_version", 1},      {"update", std::move(update)}};
        sign_manifest(o, signer);
        return o;
    }
    // The fake serves `m` signed, and the installer bytes at its address.
    void serve(const ManifestSpec& m) {
        test::ManifestScript script;
        script.status = 200;
        script.body = serialize(manifest(m));
        fake.set_manifest(script);
    }
    // A manifest for `content` served, and the manager checked against it.
    ManifestSpec offer(UpdateManager& m, const std::string& content, bool with_size = true) {
        ManifestSpec spec;
        spec.sha256 = sha256_hex(content);
        spec.size = with_size ? static_cast<std::int64_t>(content.size()) : 0;
        serve(spec);
        const JsonObject st = run(m.check(*http, {}));
        EXPECT_EQ(st.at("status"), Json("available")) << serialize(st);
        return spec;
    }

    // A path on the fake, or a whole address as it stands.
    std::string address(const std::string& path) {
        return path.rfind("http", 0) == 0 ? path : fake.url(path);
    }
    fs::path installer_path(const ManifestSpec& spec) {
        return dir.path() / "downloads" / _safe_installer_filename(address(spec.url_path), spec.version);
    }
    fs::path part_path(const ManifestSpec& spec) { return installer_path(spec).string() + ".part"; }

    template <class T>
    T run(boost::asio::awaitable<T> a) {
        return net::run_awaitable(io, std::move(a));
    }

    velmora::testing::TempDir dir;
    velmora::testing::ScopedEnv env;
    config::Settings settings;
    TestSigner signer;
    test::FakeUpdateServer fake;
    boost::asio::io_context io;
    std::unique_ptr<net::HttpClient> http;
};

}  // namespace velmora::updater::testing
