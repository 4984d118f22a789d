// Thirty kill -9s of the real server while every store writes and a large
// upload is being received, then one more start: nothing the kills left
// behind stays (no temporary of an atomic write beside the stores' files, no
// spooled body in the temporary folder), and every write answered 2xx before
// a kill is there after it. The last start also finds what was left in each
// folder a store writes into, and a write of a running process, which stays.
#include "running_server.hpp"

#include "support/ended_pid.hpp"
#include "support/engine_standin/png.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using test::connect_loopback;
using test::HttpAnswer;

constexpr int KILLS = 30;
constexpr std::size_t UPLOAD_BODY = 16u << 20;  // declared; a part of it is sent before the kill
constexpr std::size_t UPLOAD_SENT = 4u << 20;

bool ok(const HttpAnswer& a) {
    return a.status >= 200 && a.status < 300;
}

// One request with its own content type.
HttpAnswer request(int port, const std::string& method, const std::string& path, const std::string& type,
                   const std::string& body) {
    if (type.empty()) return test::http_call(port, method, path, {}, body);
    return test::http_call(port, method, path, {{"Content-Type", type}}, body);
}

HttpAnswer json_call(int port, const std::string& method, const std::string& path, const Json& body) {
    return test::http_call(port, method, path, {}, dumps(body, {}));
}

const std::string BOUNDARY = "crashB0undary";

std::string multipart_head(const std::string& file_name) {
    return "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + file_name +
           "\"\r\nContent-Type: image/png\r\n\r\n";
}

// What one store was told: the values answered 2xx, and the one whose answer
// never came (it may or may not have been kept).
struct Ledger {
    std::mutex lock;
    std::vector<std::string> acked;
    std::optional<std::string> pending;
};

// A writer of one store: `write` sends a value and gives the answer; what is
// remembered of a 2xx is the value, or what `kept` takes from the answer.
struct Writer {
    std::string store;
    std::function<HttpAnswer(int port, const std::string& value)> write;
    std::function<std::string(const HttpAnswer&)> kept;
    Ledger ledger;
    std::vector<std::string> refused;  // "<status> <body>": none expected
    std::atomic<int> answered_this_round{0};
};

// The files that a crash leaves: temporaries of atomic writes below the
// data folder, spooled bodies in the temporary folder.
std::vector<fs::path> temporaries(const fs::path& data) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".") && name.ends_with(".tmp")) out.push_back(it->path());
    }
    return out;
}

std::vector<fs::path> spooled(const fs::path& tmp) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".upload") || name.ends_with(".part")) out.push_back(e.path());
    }
    return out;
}

using velmora::testing::ended_pid;

// Waits, at most about `tries` × 10 ms, for `fn` to hold.
bool wait_for(const std::function<bool()>& fn, int tries) {
    for (int i = 0; i < tries; ++i) {
        if (fn()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class CrashLeftovers : public ::testing::Test {
protected:
    velmora::testing::TempDir home;
    fs::path data = home.path() / "data";
    fs::path tmp = home.path() / "tmp";
    fs::path engine = home.path() / "engine";
    std::string engine_url = "http://127.0.0.1:" + std::to_string(test::free_port());

    void SetUp() override { fs::create_directories(tmp); }

    struct Server {
        velmora::testing::TempDir home;
        int port = test::free_port();
        std::unique_ptr<test::StudioProcess> process;
    };

    std::unique_ptr<Server> start() {
        auto s = std::make_unique<Server>();
        test::StudioProcess::Options o;
        o.args = {"--server", "--host", "127.0.0.1", "--port", std::to_string(s->port)};
        o.env = {{"VELMORA_DATA_DIR", data.string()},
                 {"TMPDIR", tmp.string()},
                 {"VELMORA_COMFY_DIR", engine.string()},
                 {"VELMORA_COMFY_URL", engine_url},
                 {"VELMORA_COMFY_MANAGED", "0"}};
        s->process = std::make_unique<test::StudioProcess>(s->home, std::move(o));
        EXPECT_TRUE(s->process->wait_listening(s->port)) << s->process->output();
        return s;
    }
};

// Blocks until an atomic write's temporary is made in one of `folders`, or
// about two seconds passed.
void wait_for_a_temporary(const std::vector<fs::path>& folders) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    for (const auto& f : folders) ::inotify_add_watch(fd, f.c_str(), IN_CREATE);
    alignas(inotify_event) char buf[8192];
    for (int i = 0; i < 200; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            const std::string name = ev->len ? ev->name : "";
            if (name.starts_with(".") && name.ends_with(".tmp")) {
                ::close(fd);
                return;
            }
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    ::close(fd);
}

TEST_F(CrashLeftovers, KillsDuringWritesAndUploadsLeaveNothingAndLoseNothing) {
    const std::string picture = standin::render_picture(48, 32, 7, {});
    // Each writer's value k of round r is "r<r>k<k>"; stores that keep one
    // value must hold the last one answered (or the one cut short).
    std::vector<std::unique_ptr<Writer>> writers;
    const auto add = [&](std::string store, std::function<HttpAnswer(int, const std::string&)> write,
                         std::function<std::string(const HttpAnswer&)> kept = {}) {
        auto w = std::make_unique<Writer>();
        w->store = std::move(store);
        w->write = std::move(write);
        w->kept = std::move(kept);
        writers.push_back(std::move(w));
    };
    add("settings", [](int port, const std::string& v) {
        return json_call(port, "PUT", "/api/settings",
                         JsonObject{{"workflow_dirs", JsonArray{"/none/" + v}}});
    });
    add("fast", [](int port, const std::string& v) {
        return json_call(port, "PUT", "/api/fast/settings", JsonObject{{"style_lora", v + ".safetensors"}});
    });
    add("lora", [](int port, const std::string& v) {
        return json_call(port, "PATCH", "/api/lora", JsonObject{{"name", v}});
    });
    add("document", [](int port, const std::string& v) {
        return json_call(port, "PUT", "/api/shared/doc/canvas",
                         JsonObject{{"meta", JsonObject{{"note", v}}}});
    });
    add("state", [](int port, const std::string& v) {
        return json_call(port, "PUT", "/api/shared/state", JsonObject{{"state", JsonObject{{"v", v}}}});
    });
    add("tile", [](int port, const std::string& v) {
        return request(port, "PUT", "/api/shared/tile/canvas:" + v, "application/octet-stream", "tile " + v);
    });
    add("project", [](int port, const std::string& v) {
        return json_call(port, "POST", "/api/projects", JsonObject{{"name", v}});
    });
    // A project made and then deleted: its record moves to the trash.
    add(
        "trash",
        [](int port, const std::string& v) {
            HttpAnswer made = json_call(port, "POST", "/api/projects", JsonObject{{"name", v}});
            if (!ok(made)) return made;
            HttpAnswer gone = request(
                port, "DELETE", "/api/projects/" + std::string(made.json().at("id").as_string()), "", "");
            if (ok(gone)) gone.body = made.body;
            return gone;
        },
        [](const HttpAnswer& a) { return std::string(a.json().at("id").as_string()); });
    add("project picture", [&picture](int port, const std::string&) {
        return request(port, "PUT", "/api/projects/main/thumb", "image/png", picture);
    });
    add(
        "picture",
        [&picture](int port, const std::string& v) {
            const std::string body = multipart_head(v + ".png") + picture + "\r\n--" + BOUNDARY + "--\r\n";
            return request(port, "POST", "/api/lora/images", "multipart/form-data; boundary=" + BOUNDARY,
                           body);
        },
        [](const HttpAnswer& a) { return std::string(a.json().at("images").at(0).at("id").as_string()); });

    std::size_t temporaries_left = 0;
    std::size_t bodies_left = 0;
    for (int round = 0; round < KILLS; ++round) {
        auto server = start();
        ASSERT_TRUE(server->process) << "round " << round;
        const int port = server->port;

        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (auto& w : writers) {
            threads.emplace_back([&stop, port, round, w = w.get()] {
                for (int k = 0; !stop; ++k) {
                    const std::string value = "r" + std::to_string(round) + "k" + std::to_string(k);
                    {
                        std::lock_guard hold(w->ledger.lock);
                        w->ledger.pending = value;
                    }
                    const HttpAnswer answer = w->write(port, value);
                    std::lock_guard hold(w->ledger.lock);
                    if (answer.status == 0) break;  // the server is gone: the value stays pending
                    w->ledger.pending.reset();
                    if (!ok(answer)) {
                        w->refused.push_back(std::to_string(answer.status) + " " + answer.body);
                        continue;
                    }
                    w->ledger.acked.push_back(w->kept ? w->kept(answer) : value);
                    ++w->answered_this_round;
                }
            });
        }

        // Every store has written in this run before the large upload comes
        // (it holds up the dataset's other uploads while it is received).
        EXPECT_TRUE(wait_for(
            [&] {
                return std::all_of(writers.begin(), writers.end(),
                                   [](const auto& w) { return w->answered_this_round > 0; });
            },
            1000))
            << "round " << round;
        for (auto& w : writers) w->answered_this_round = 0;

        // A large upload, cut off by the kill while its body is spooled.
        const int upload = connect_loopback(port);
        ASSERT_GE(upload, 0);
        const std::string head =
            "POST /api/lora/images HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
            "multipart/form-data; boundary=" +
            BOUNDARY + "\r\nContent-Length: " + std::to_string(UPLOAD_BODY) + "\r\n\r\n" +
            multipart_head("large.png");
        const std::string part(UPLOAD_SENT, 'x');
        (void)::send(upload, head.data(), head.size(), MSG_NOSIGNAL);
        (void)::send(upload, part.data(), part.size(), MSG_NOSIGNAL);
        EXPECT_TRUE(wait_for([&] { return !spooled(tmp).empty(); }, 1000)) << "round " << round;

        // The kill lands while writes are under way: at a temporary's making.
        wait_for_a_temporary({data, data / "shared", data / "shared" / ".meta", data / "lora_dataset",
                              data / "lora_dataset" / "images", data / "lora_dataset" / "thumbs"});
        server->process->signal(SIGKILL);
        server->process->wait();
        stop = true;
        for (auto& t : threads) t.join();
        ::close(upload);
        temporaries_left += temporaries(data).size();
        bodies_left += spooled(tmp).size();
    }
    // The kills did leave files behind for the starts to remove.
    RecordProperty("temporaries_left", std::to_string(temporaries_left));
    RecordProperty("bodies_left", std::to_string(bodies_left));
    EXPECT_GT(temporaries_left, 0u);
    EXPECT_GT(bodies_left, 0u);

    // What writes left in every folder a store writes into, in the form with
    // the writer's process id and in the older one without; and a write of a
    // process that still runs (this one), which stays.
    const std::string ended = std::to_string(ended_pid());
    for (const fs::path& folder :
         {data, data / "shared", data / "shared" / ".meta", data / "shared" / "tiles",
          data / "shared" / "tiles" / "canvas", data / "shared" / "backups" / "canvas",
          data / "shared" / "thumbs", data / "lora_dataset", data / "lora_dataset" / "images",
          data / "lora_dataset" / "thumbs", data / "library" / "2026-01", data / "thumbs",
          data / "cn_pre_cache", engine, engine / "ComfyUI" / "custom_nodes" / "velmora_guard"}) {
        fs::create_directories(folder);
        std::ofstream(folder / (".f.json." + ended + ".0123456789ab.tmp")) << "half";
        std::ofstream(folder / ".f.json.0123456789ab.tmp") << "half";
    }
    const fs::path live = data / "shared" / (".g.json." + std::to_string(::getpid()) + ".0123456789ab.tmp");
    std::ofstream(live) << "under way";
    std::ofstream(tmp / ("velmora-" + ended + "-0123456789abcdef.upload")) << "body";

    const auto server = start();
    const int port = server->port;
    EXPECT_EQ(temporaries(data), std::vector<fs::path>{live});
    EXPECT_EQ(temporaries(engine), std::vector<fs::path>{});
    EXPECT_EQ(spooled(tmp), std::vector<fs::path>{});

    // Every value answered 2xx is there; of a one-value store, the last one
    // answered or the one cut short after it.
    const auto last_kept = [&](const std::string& store, const std::string& got) {
        for (auto& w : writers) {
            if (w->store != store) continue;
            ASSERT_FALSE(w->ledger.acked.empty()) << store;
            const bool kept =
                got == w->ledger.acked.back() || (w->ledger.pending && got == *w->ledger.pending);
            EXPECT_TRUE(kept) << store << ": " << got << ", last answered " << w->ledger.acked.back();
        }
    };
    const auto writer = [&](const std::string& store) -> Writer& {
        for (auto& w : writers)
            if (w->store == store) return *w;
        throw std::logic_error(store);
    };

    for (const auto& w : writers) {
        EXPECT_EQ(w->refused, std::vector<std::string>{}) << w->store;
        EXPECT_FALSE(w->ledger.acked.empty()) << w->store;
        RecordProperty(w->store + " answered", std::to_string(w->ledger.acked.size()));
    }

    const Json status = test::http_call(port, "GET", "/api/status").json();
    last_kept("settings", std::string(status.at("settings").at("workflow_dirs").at(0).as_string()).substr(6));

    const Json fast = test::http_call(port, "GET", "/api/fast").json();
    const std::string lora_file(fast.at("settings").at("style_lora").as_string());
    last_kept("fast", lora_file.substr(0, lora_file.rfind(".safetensors")));

    const Json lora = test::http_call(port, "GET", "/api/lora").json();
    last_kept("lora", std::string(lora.at("settings").at("name").as_string()));
    std::set<std::string> pictures;
    for (const Json& img : lora.at("images").as_array())
        pictures.insert(std::string(img.at("id").as_string()));
    for (const auto& id : writer("picture").ledger.acked)
        EXPECT_TRUE(pictures.contains(id)) << "picture " << id;

    const Json doc = test::http_call(port, "GET", "/api/shared/doc/canvas").json();
    last_kept("document", std::string(doc.at("meta").at("note").as_string()));
    const Json state = test::http_call(port, "GET", "/api/shared/state").json();
    last_kept("state", std::string(state.at("state").at("v").as_string()));

    for (const auto& v : writer("tile").ledger.acked) {
        const HttpAnswer tile = test::http_call(port, "GET", "/api/shared/tile/canvas:" + v);
        EXPECT_EQ(tile.body, "tile " + v) << "tile " << v;
    }
    const std::string trash = test::http_call(port, "GET", "/api/projects/trash").body;
    for (const auto& id : writer("trash").ledger.acked)
        EXPECT_NE(trash.find("\"" + id + "\""), std::string::npos) << "trash " << id;
    EXPECT_EQ(test::http_call(port, "GET", "/api/projects/main/thumb").body, picture);
    const std::string projects = test::http_call(port, "GET", "/api/projects").body;
    for (const auto& v : writer("project").ledger.acked)
        EXPECT_NE(projects.find("\"" + v + "\""), std::string::npos) << "project " << v;
}

}  // namespace
}  // namespace velmora::app
