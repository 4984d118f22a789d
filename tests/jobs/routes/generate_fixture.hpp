// The workflow, generate and job routes behind a real server, with the
// stand-in engine, the engine client, the registry, a library, a model index
// and the job manager on the server's loop, and a download queue double.
#pragma once

#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "core/log.hpp"
#include "image/png_builder.hpp"
#include "jobs/job_manager.hpp"
#include "jobs/pictures.hpp"
#include "jobs/routes/routes.hpp"
#include "library/library.hpp"
#include "model_index/model_index.hpp"
#include "net/http_client.hpp"
#include "net/server_fixture.hpp"
#include "net/tasks.hpp"
#include "support/engine_client.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/route_contract.hpp"
#include "support/test_env.hpp"
#include "workflows/registry/registry.hpp"

#include <gtest/gtest.h>

namespace velmora::jobs::test {

using namespace std::chrono_literals;
using net::test::Reply;

// One multipart field: a file part when `filename` is set.
struct Field {
    std::string name;
    std::string content;
    std::optional<std::string> filename = std::nullopt;
};

// Writes the fields in order as multipart/form-data. The boundary XyZ must match the one in
// post_generate()'s header, and names and contents go in unescaped, so none may contain a quote in
// a name or the boundary line in its content.
inline std::string form_body(const std::vector<Field>& fields) {
    std::string body;
    for (const Field& f : fields) {
        body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + f.name + "\"";
        if (f.filename) body += "; filename=\"" + *f.filename + "\"";
        body += "\r\n\r\n" + f.content + "\r\n";
    }
    return body + "--XyZ--\r\n";
}

// Builds the services on the server's loop, wires the routes to them and takes them down on the
// same loop. Tests talk to the routes over HTTP and use the on-loop helpers to look at the
// manager's state.
class GenerateTest : public ::testing::Test {
protected:
    GenerateTest() : server_(router_) {
        set_stderr_logging(false);
        // The control preview cache lives below the data folder.
        env_.set("VELMORA_DATA_DIR", dir_.path().string());
        // The services must exist before the routes are registered below, since the dependencies
        // dereference these pointers. on_loop() hands back the coroutine's result, so it does not
        // return before they are built.
        server_.on_loop([this]() -> asio::awaitable<void> {
            const auto ex = server_.executor();
            http_ = std::make_unique<net::HttpClient>(ex);
            engine_ = std::make_unique<standin::EngineStandin>(ex);
            engine_->start();
            client_ = std::make_unique<comfy::ComfyClient>(*http_, ex, engine_->url(), std::nullopt,
                                                           velmora::testing::quick_reconnect());
            registry_ = std::make_unique<workflows::WorkflowRegistry>(*client_, settings_);
            library_ = std::make_unique<library::Library>(dir_.path());
            // Job events are dropped here; tests read a job's state through the routes or
            // runs_of().
            jobs_ = std::make_unique<JobManager>(
                *client_, [](Json) {}, *library_);
            index_ = std::make_unique<model_index::ModelIndex>(*client_, dir_.path(), [](Json) {});
            co_return;
        }());
        JobRoutesDeps deps{
            .comfy = *client_,
            .workflows = *registry_,
            .jobs = *jobs_,
            .settings = settings_,
            .embeddings = embeddings_,
            .add_downloads =
                [this](const std::vector<catalog::File>& files, const std::string& group) {
                    // Nothing is downloaded. The request is noted as "group:folder/name" for the
                    // test to compare.
                    for (const auto& f : files) added_.push_back(group + ":" + f.folder + "/" + f.name);
                },
            .wait_keys = [this](std::vector<std::string>) -> asio::awaitable<WaitResult> {
                while (never_finish_) co_await net::sleep_for(20ms);
                // Answers at once unless never_finish_ is set. In that case the loop above polls
                // every 20 ms without end, so the 300 ms download_wait given to the routes is what
                // has to end the wait.
                co_return wait_result_;
            },
            .prompt = prompt::PromptDeps{*client_, [this] { return registry_->_installed(); },
                                         [] { return JsonArray(); }, *library_, *http_},
            .download_wait = std::chrono::milliseconds(300),
            .random_bits = [this] { return ++bits_ * 0x9E3779B97F4A7C15ull; },
        };
        register_workflow_routes(router_, WorkflowRoutesDeps{*client_, *registry_, *index_});
        register_job_routes(router_, deps);
        velmora::testing::fail_undeclared_refusals(router_);
    }
    ~GenerateTest() override {
        server_.on_loop([this]() -> asio::awaitable<void> {
            // The jobs' queueing tasks hold the manager: let them finish first.
            const auto settled = [this] {
                // Settled means that no kept job has an unfinished run. A job without runs does
                // not hold this up.
                for (const auto& entry : jobs_->jobs)
                    for (const jobs::Run& run : entry.second->runs)
                        if (!run_finished(run.status)) return false;
                return true;
            };
            // Waits up to 6000 times 10 ms, a minute, and then goes on regardless. The sleeps give
            // the loop back to the queueing tasks, which could not finish otherwise. A test that
            // leaves a job unfinished pays for it here.
            for (int i = 0; i < 6000 && !settled(); ++i) co_await net::sleep_for(10ms);
            co_await client_->stop();
            co_await engine_->stop();
            // Users go before what they use: the manager, index and registry refer to the client,
            // and the client to the HTTP client. The library is left to the member destructors and
            // so outlives the manager.
            jobs_.reset();
            index_.reset();
            registry_.reset();
            client_.reset();
            engine_.reset();
            http_.reset();
        }());
        set_stderr_logging(true);
    }

    // The constructor leaves the engine client unstarted, so a test that needs the engine calls
    // this first; one that does not sees the routes offline.
    void go_online() { server_.on_loop(velmora::testing::start_online(*client_)); }

    Reply post_generate(const std::vector<Field>& fields) {
        return net::test::fetch(server_.port(), "POST", "/api/generate",
                                {{"Content-Type", "multipart/form-data; boundary=XyZ"}}, form_body(fields));
    }
    Reply call(std::string method, std::string target) {
        return net::test::fetch(server_.port(), std::move(method), std::move(target));
    }
    // A built-in SD 1.5 request with a canvas picture.
    Reply generate_sd15(JsonObject payload, std::vector<Field> extra = {}) {
        // Overwrites any workflow id already in the payload.
        payload["workflow_id"] = "builtin:sd15";
        std::vector<Field> fields{{"payload", dumps(payload)}, {"image:canvas", rgb(64, 64), "canvas.png"}};
        // Extra fields follow the payload and the canvas picture, so a test can add parts but not
        // put one ahead of them.
        for (auto& f : extra) fields.push_back(std::move(f));
        return post_generate(fields);
    }
    // The runs of the kept job `id`.
    std::vector<jobs::Run> runs_of(const std::string& id) {
        // The runs are copied on the loop, where the manager changes them, so the test thread
        // reads a snapshot; an unknown id gives an empty list. The lambda's captures live in the
        // temporary closure, which lasts long enough because on_loop() waits for the coroutine.
        return server_.on_loop([this, id]() -> asio::awaitable<std::vector<jobs::Run>> {
            const auto* job = jobs_->jobs.find(id);
            co_return job ? (*job)->runs : std::vector<jobs::Run>{};
        }());
    }
    template <class T>
    T on_loop(std::function<T()> fn) {
        // `fn` runs in one go, without suspending, so nothing else on the loop can change the
        // state while it looks.
        return server_.on_loop([fn]() -> asio::awaitable<T> { co_return fn(); }());
    }

    // Declared first and so destroyed last, it still stands while the server below shuts down.
    net::test::ServerLogCapture quiet_;
    velmora::testing::TempDir dir_;
    velmora::testing::ScopedEnv env_;
    config::Settings settings_;
    // No embeddings installed.
    std::shared_ptr<const std::vector<std::string>> embeddings_ =
        std::make_shared<const std::vector<std::string>>();
    // Must stay above server_, which is constructed with a reference to it.
    net::Router router_;
    net::test::ServerFixture server_;
    std::unique_ptr<net::HttpClient> http_;
    std::unique_ptr<standin::EngineStandin> engine_;
    std::unique_ptr<comfy::ComfyClient> client_;
    std::unique_ptr<workflows::WorkflowRegistry> registry_;
    std::unique_ptr<library::Library> library_;
    std::unique_ptr<JobManager> jobs_;
    std::unique_ptr<model_index::ModelIndex> index_;
    std::vector<std::string> added_;
    // What the download wait reports by default; a test changes it before the request to play
    // another outcome.
    WaitResult wait_result_{true, std::nullopt};
    bool never_finish_ = false;  // the double's queue stalls
    // Raised before each draw, so the first draw is 1 times the multiplier, the second 2 times,
    // wrapping at 64 bits. Starting from zero in each fixture makes the draws the same on each
    // run, and the odd multiplier keeps them distinct.
    std::uint64_t bits_ = 0;
};

}  // namespace velmora::jobs::test
