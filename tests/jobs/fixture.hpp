// The job manager against the stand-in engine: a real engine client over
// loopback sockets, a real library in a temporary folder and a hub that
// records what the manager broadcasts, all on one loop run by the test.
#pragma once

#include "comfy/client/client.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "jobs/job_manager.hpp"
#include "library/library.hpp"
#include "net/http_client.hpp"
#include "net/tasks.hpp"
#include "support/engine_client.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/log_lines.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::jobs::test {

using namespace std::chrono_literals;

// Collects the messages of the job manager's log.
using velmora::testing::LogLines;

// A text-to-image graph of the stand-in's default catalogue: `batch`
// pictures saved by node "9", plus a temporary preview by node "10" when
// asked; only the preview when `save` is false.
inline Json graph(std::int64_t seed = 7, std::int64_t batch = 1, bool save = true, bool preview = false) {
    Json p = standin::txt2img_prompt(64, 64, seed);
    JsonObject& g = p.as_object();
    g["5"].at("inputs").as_object()["batch_size"] = batch;
    if (!save) erase_key(g, "9");
    if (preview || !save) g["10"] = parse(R"({"class_type": "PreviewImage", "inputs": {"images": ["8", 0]}})");
    return p;
}

inline jobs::Run make_run(int index, Json api_prompt, std::int64_t seed = 7) {
    JsonObject values;
    values["prompt"] = "a lighthouse";
    values["seed"] = seed;
    return jobs::Run{.index = index, .seed = seed, .api_prompt = std::move(api_prompt), .values = std::move(values)};
}

inline std::vector<jobs::Run> runs_of(int n) {
    std::vector<jobs::Run> runs;
    for (int i = 0; i < n; ++i) runs.push_back(make_run(i, graph(7 + i), 7 + i));
    return runs;
}

class JobsTest : public ::testing::Test {
protected:
    JobsTest()
        : http_(io_.get_executor()),
          engine_(io_.get_executor()),
          library_(std::make_unique<library::Library>(dir_.path())) {
        set_stderr_logging(false);
        add_log_handler("velmora.jobs", log_);
        engine_.start();
        client_ = std::make_unique<comfy::ComfyClient>(http_, io_.get_executor(), engine_.url(), std::nullopt,
                                                       velmora::testing::quick_reconnect());
        client_->add_listener([this](const std::optional<std::string>& event, const Json&) -> asio::awaitable<void> {
            greeted_ |= event == "status";
            co_return;
        });
        client_->start();
        // The manager comes in once the engine's greeting has been read, so
        // its first events are the test's own.
        wait([this] { return greeted_; });
        manager_ = std::make_unique<JobManager>(*client_, recorder(), *library_);
    }

    ~JobsTest() override {
        engine_.release_execution();
        engine_.release_prompt_answers();
        run([this]() -> asio::awaitable<void> {
            co_await client_->stop();
            co_await engine_.stop();
        }());
        remove_log_handler(log_);
        set_stderr_logging(true);
        Clock::reset();
    }

    Broadcast recorder() {
        return [this](Json e) { events_.push_back(std::move(e)); };
    }

    template <class T>
    T run(asio::awaitable<T> a) {
        return net::run_awaitable(io_, std::move(a));
    }

    // Runs the loop until `done()` holds. The limit guards against a hang;
    // it measures nothing.
    void wait(std::function<bool()> done, net::Duration limit = 60s) {
        run([&]() -> asio::awaitable<void> {
            const auto until = [&]() -> asio::awaitable<void> {
                while (!done()) co_await net::sleep_for(2ms);
            };
            try {
                co_await net::with_timeout(until(), limit);
            } catch (const net::TimeoutError&) {
                throw std::runtime_error("the awaited state did not come");
            }
        }());
    }

    std::shared_ptr<Job> submit(std::vector<jobs::Run> runs, bool ephemeral = false, std::string name = "Портрет") {
        return run(manager_->submit("wf-1", std::move(name), {{"3", "Сэмплер"}, {"9", "Сохранить"}},
                                    std::move(runs), ephemeral));
    }

    void wait_status(const Job& job, std::string_view status) {
        wait([&] { return job.status() == status; });
    }

    // The "job" events of one job, in order.
    std::vector<JsonObject> job_events(const std::string& id) const {
        std::vector<JsonObject> out;
        for (const Json& e : events_)
            if (e.at("type") == "job" && e.at("job").at("id") == Json(id)) out.push_back(e.at("job").as_object());
        return out;
    }
    std::size_t count_events(std::string_view type) const {
        std::size_t n = 0;
        for (const Json& e : events_) n += e.at("type") == Json(type);
        return n;
    }
    // Bodies of the engine calls to `method` `path`.
    std::vector<Json> bodies(std::string_view method, std::string_view path) const {
        std::vector<Json> out;
        for (const auto& c : engine_.calls())
            if (c.method == method && c.target == path) out.push_back(c.body.empty() ? Json(nullptr) : parse(c.body));
        return out;
    }

    asio::io_context io_;
    testing::TempDir dir_;
    net::HttpClient http_;
    standin::EngineStandin engine_;
    std::unique_ptr<library::Library> library_;
    std::unique_ptr<comfy::ComfyClient> client_;
    std::vector<Json> events_;
    std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
    bool greeted_ = false;
    std::unique_ptr<JobManager> manager_;
};

}  // namespace velmora::jobs::test
