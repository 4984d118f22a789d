/*
 * Puts mixed HTTP and WebSocket traffic on a local server until a deadline. run_mixed_load owns
 * the event loop and drives one Load on it; Load first polls the status route until the engine is
 * online, then starts thirteen coroutines that share one HTTP client and one set of counters.
 * Their requests go through call, which does the counting, and each coroutine runs inside guarded,
 * which starts it again after a failure. The request loops look at the deadline between rounds, so
 * a round under way can carry the load a little past it.
 */
#include "mixed_load.hpp"

#include "core/json.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/timing.hpp"
#include "net/ws_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>

namespace velmora::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t MAX_ERRORS_KEPT = 5;
constexpr std::size_t LIST_LIMIT = 200;  // the library's largest page
constexpr int STATUS_POLLERS = 2;
// Also the step of each uploader's counter, so the uploaders never share an upload number whatever
// this is set to.
constexpr int LIBRARY_UPLOADERS = 2;
constexpr int EVENT_READERS = 4;
// Tile keys wrap after this many rounds, so a longer run overwrites old tiles instead of adding
// new ones.
constexpr int SHARED_TILE_KEYS = 64;

// Holds the plan, the pictures and the counters by reference, so all three must outlive it. Its
// coroutines all use this object through `this`, so it must also stay alive until the last of them
// has ended.
class Load {
public:
    Load(asio::any_io_executor ex, const LoadPlan& plan, const Pictures& pictures, LoadCounts& counts)
        : ex_(ex),
          http_(ex),
          plan_(plan),
          pictures_(pictures),
          counts_(counts),
          base_("http://127.0.0.1:" + std::to_string(plan.port)) {}

    asio::awaitable<void> run() {
        co_await wait_online();
        // The lambdas are plain functions that return a member's coroutine. What they capture is
        // passed on as `this` and by value, so no coroutine frame points back into a lambda.
        std::vector<std::function<asio::awaitable<void>()>> loops;
        for (int i = 0; i < STATUS_POLLERS; ++i) loops.emplace_back([this] { return status_and_settings(); });
        for (int i = 0; i < LIBRARY_UPLOADERS; ++i)
            loops.emplace_back([this, i] { return library_uploads(static_cast<std::size_t>(i)); });
        loops.emplace_back([this] { return library_pruning(); });
        loops.emplace_back([this] { return shared_canvas(); });
        loops.emplace_back([this] { return projects(); });
        loops.emplace_back([this] { return model_index(); });
        loops.emplace_back([this] { return generation(); });
        for (int i = 0; i < EVENT_READERS; ++i) loops.emplace_back([this] { return event_reader(); });
        // run may not return while a loop is alive: its end stops the event loop and frees this
        // object. The handler therefore counts each loop out, and run polls that count every 50
        // ms.
        for (auto& loop : loops)
            asio::co_spawn(ex_, guarded(loop), [this](std::exception_ptr) { --running_; });
        running_ = static_cast<int>(loops.size());
        while (running_ > 0) co_await net::sleep_for(50ms);
    }

private:
    bool going() const { return Clock::now() < plan_.deadline; }

    // The total counts every error, while only the first five texts are kept. The counter is
    // atomic and needs no lock; the vector does.
    void error(std::string what) {
        ++counts_.errors;
        std::lock_guard hold(counts_.lock);
        if (counts_.first_errors.size() < MAX_ERRORS_KEPT) counts_.first_errors.push_back(std::move(what));
    }

    // A loop that fails is reported and started again until the deadline.
    asio::awaitable<void> guarded(std::function<asio::awaitable<void>()> loop) {
        while (going()) {
            // The text is carried out of the handler because co_await is not allowed inside a
            // catch block, and the pause below has to be awaited. A restarted loop begins with its
            // counters at their first values.
            std::string failure;
            try {
                co_await loop();
            } catch (const std::exception& e) {
                failure = e.what();
            }
            // Empty means the loop returned without throwing, normally because the deadline has
            // passed, which the while condition then sees.
            if (failure.empty()) continue;
            error(std::move(failure));
            co_await net::sleep_for(100ms);
        }
    }

    // One request; any answer but `expect` counts as an error.
    asio::awaitable<net::HttpResponse> call(std::string method, std::string target, net::HttpBody body = {},
                                            int expect = 200) {
        net::HttpRequest req;
        req.method = std::move(method);
        req.url = base_ + target;
        req.body = std::move(body);
        req.no_proxy = true;
        req.total_timeout = 60s;
        net::HttpResponse r = co_await http_.request(std::move(req));
        // Reached only when a response came back, whatever its status. A request that throws skips
        // this line and is counted once, as an error, by guarded.
        ++counts_.answered;
        if (r.status != expect)
            error(std::to_string(r.status) + " from " + target + ": " + r.body.substr(0, 200));
        co_return r;
    }
    static net::HttpBody json(std::string text) {
        return net::BytesBody{std::move(text), "application/json"};
    }
    static net::HttpBody bytes(std::string data, std::string type) {
        return net::BytesBody{std::move(data), std::move(type)};
    }

    // Calls the client directly instead of through call, so refused connections and early answers
    // during startup count neither as answers nor as errors. It makes 600 tries with 100 ms
    // between them, at least a minute in all, and then throws, which ends the whole run through
    // run_mixed_load.
    asio::awaitable<void> wait_online() {
        for (int i = 0; i < 600; ++i) {
            try {
                net::HttpRequest req;
                req.url = base_ + "/api/status";
                req.no_proxy = true;
                const auto r = co_await http_.request(std::move(req));
                // A plain text match, which needs the compact form without a space after the
                // colon.
                if (r.status == 200 && r.body.find("\"online\":true") != std::string::npos) co_return;
            } catch (const net::HttpClientError&) {
            }
            co_await net::sleep_for(100ms);
        }
        throw std::runtime_error("the server at " + base_ + " did not come online");
    }

    asio::awaitable<void> status_and_settings() {
        for (std::uint64_t n = 0; going(); ++n) {
            co_await call("GET", "/api/status");
            // Sent in the first round and every tenth after it (n = 0, 10, 20), by each poller on
            // its own count.
            if (n % 10 == 0) co_await call("PUT", "/api/settings", json(R"({"lang": "en"})"));
            co_await net::sleep_for(5ms);
        }
    }

    asio::awaitable<void> library_uploads(std::size_t first) {
        // With two uploaders, one takes n = 0, 2, 4 and the other 1, 3, 5. The twelve pictures
        // come in pairs of equal size, so each uploader goes through all six sizes, one picture of
        // each pair.
        for (std::size_t n = first; going(); n += LIBRARY_UPLOADERS) {
            const std::string& png = pictures_.uploads[n % pictures_.uploads.size()];
            net::MultipartBody form;
            form.parts.emplace_back(net::FormFile{"file", "picture.png", "image/png", png});
            const auto added = co_await call("POST", "/api/library/upload", std::move(form));
            if (added.status != 200) continue;
            ++counts_.library_adds;
            const std::string id(parse(added.body).at("id").as_string());
            co_await call("GET", "/api/library/" + id + "/thumb");
            co_await call("GET", "/api/library?limit=60");
            co_await call("GET", "/api/library/" + id);
            // Only even counters can meet this, so with two uploaders the first one does all the
            // searching, after every second upload.
            if (n % 4 == 0) co_await call("GET", "/api/library?q=fox%20lake&limit=60");
            co_await net::sleep_for(50ms);
        }
    }

    // Keeps the library at its planned size: the oldest items go.
    asio::awaitable<void> library_pruning() {
        while (going()) {
            const auto page = co_await call("GET", "/api/library?limit=" + std::to_string(LIST_LIMIT));
            if (page.status == 200) {
                const Json list = parse(page.body);
                const auto& items = list.at("items").as_array();
                // Skips the first library_items entries and deletes the rest, which relies on the
                // listing putting the newest first. With 150 planned and pages of 200, one pass
                // removes up to 50 items. The planned size must stay below LIST_LIMIT, or the page
                // never reaches an item to delete.
                for (std::size_t i = plan_.library_items; i < items.size() && going(); ++i)
                    co_await call("DELETE", "/api/library/" + std::string(items[i].at("id").as_string()));
            }
            co_await net::sleep_for(1s);
        }
    }

    asio::awaitable<void> shared_canvas() {
        // Neighbouring rounds overlap by one key: round 0 writes t0 and t1, round 1 writes t1 and
        // t2, round 63 writes t63 and wraps to t0. With eight tile pictures, t1 first gets picture
        // 3 and a round later picture 1, so a key is rewritten with different content.
        for (std::uint64_t n = 0; going(); ++n) {
            const std::string a = "canvas:t" + std::to_string(n % SHARED_TILE_KEYS);
            const std::string b = "canvas:t" + std::to_string((n + 1) % SHARED_TILE_KEYS);
            co_await call("PUT", "/api/shared/tile/" + a,
                          bytes(pictures_.tiles[n % pictures_.tiles.size()], "application/octet-stream"));
            co_await call(
                "PUT", "/api/shared/tile/" + b,
                bytes(pictures_.tiles[(n + 3) % pictures_.tiles.size()], "application/octet-stream"));
            // Both tiles are stored before this question and before the document that names them.
            // In round 0 the body is {"keys":["canvas:t0","canvas:t1"]}.
            co_await call("POST", "/api/shared/missing", json(R"({"keys":[")" + a + R"(",")" + b + R"("]})"));
            co_await call("PUT", "/api/shared/doc/canvas",
                          json(R"({"meta":{"layers":[{"tiles":[[0,")" + a + R"("],[1,")" + b +
                               R"("]]}]},"origin":"bench"})"));
            co_await call("GET", "/api/shared/doc/canvas");
            co_await call("GET", "/api/shared/tile/" + a);
            co_await net::sleep_for(20ms);
        }
    }

    asio::awaitable<void> projects() {
        for (std::uint64_t n = 0; going(); ++n) {
            const auto made = co_await call("POST", "/api/projects", json("{}"));
            if (made.status == 200) {
                const std::string pid(parse(made.body).at("id").as_string());
                co_await call("PUT", "/api/projects/" + pid,
                              json(R"({"name": "Bench )" + std::to_string(n) + R"("})"));
                co_await call("GET", "/api/projects");
                co_await call("DELETE", "/api/projects/" + pid);
            }
            // First true at n = 19, after twenty rounds of making and deleting, then every twenty
            // rounds.
            if (n % 20 == 19) co_await call("DELETE", "/api/projects/trash");
            co_await net::sleep_for(20ms);
        }
    }

    asio::awaitable<void> model_index() {
        while (going()) {
            co_await call("GET", "/api/model-index");
            co_await call("GET", "/api/models/checkpoints");
            co_await net::sleep_for(50ms);
        }
    }

    // One job at a time: submitted, then watched until it has finished.
    asio::awaitable<void> generation() {
        for (std::uint64_t n = 0; going(); ++n) {
            // The round number in the prompt makes each job of a run differ from the one before.
            JsonObject payload{{"workflow_id", "builtin:sd15"},
                               {"values", JsonObject{{"prompt", "a fox by a lake " + std::to_string(n)}}},
                               {"count", 1}};
            net::MultipartBody form;
            form.parts.emplace_back(net::FormField{"payload", dumps_compact(Json(std::move(payload)))});
            form.parts.emplace_back(
                net::FormFile{"image:canvas", "canvas.png", "image/png", pictures_.canvas});
            const auto submitted = co_await call("POST", "/api/generate", std::move(form));
            if (submitted.status != 200) {
                co_await net::sleep_for(1s);
                continue;
            }
            const std::string job(parse(submitted.body).at("id").as_string());
            // Watches for 600 pauses of 50 ms, at least 30 seconds. A job still unfinished then is
            // left alone and not counted, and the next one is submitted.
            for (int i = 0; i < 600 && going(); ++i) {
                co_await net::sleep_for(50ms);
                const auto list = co_await call("GET", "/api/jobs");
                if (list.status == 200 && finished(parse(list.body), job)) {
                    ++counts_.jobs_done;
                    break;
                }
            }
        }
    }

    // True for any end of the job, failure and cancellation included, so jobs_done counts ended
    // jobs, not successful ones.
    static bool finished(const Json& list, const std::string& job) {
        for (const auto& j : list.at("jobs").as_array()) {
            if (j.at("id").as_string() != job) continue;
            const auto& status = j.at("status").as_string();
            return status == "done" || status == "error" || status == "cancelled";
        }
        return true;  // no longer listed
    }

    // Reads every event until the deadline, which cancels the last read.
    asio::awaitable<void> event_reader() {
        using namespace asio::experimental::awaitable_operators;
        net::WsClient ws(ex_);
        co_await ws.connect("ws://127.0.0.1:" + std::to_string(plan_.port) + "/api/ws");
        ++counts_.answered;
        // Set to an absolute time, so the same timer serves every round: cancelling the wait that
        // lost leaves its expiry unchanged.
        asio::steady_timer deadline(ex_, plan_.deadline);
        while (going()) {
            // The operator finishes with whichever side succeeds first and cancels the other.
            // Index 0 is a message, whose content is dropped; index 1 is the deadline.
            const auto got = co_await (ws.read() || deadline.async_wait(asio::use_awaitable));
            if (got.index() == 1) break;
        }
    }

    asio::any_io_executor ex_;
    net::HttpClient http_;
    const LoadPlan& plan_;
    const Pictures& pictures_;
    LoadCounts& counts_;
    std::string base_;
    // Loops not yet ended. A plain int is enough because the loops and run share one event loop.
    int running_ = 0;
};

}  // namespace

void run_mixed_load(const LoadPlan& plan, const Pictures& pictures, LoadCounts& counts) {
    net::EventLoop loop;
    auto load = std::make_unique<Load>(loop.executor(), plan, pictures, counts);
    std::exception_ptr failure;
    // An exception from run arrives here as a pointer, not in the caller, so it is kept and thrown
    // again once the loop has stopped. Capturing locals by reference works because loop.run()
    // blocks in this function.
    asio::co_spawn(loop.executor(), load->run(), [&](std::exception_ptr e) {
        failure = e;
        loop.stop();
    });
    loop.run();
    // The client inside Load uses the loop's executor, so Load goes while the loop still exists.
    load.reset();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace velmora::bench
