// Throughput of the job manager: N one-run jobs of a 64 × 64 graph from
// submit to "done" with their items stored, beside the same prompts run
// directly with ComfyClient.run and Library.add, against the in-process
// stand-in engine (previews off on both sides, so both ask the engine for
// the same work).
#include "comfy/client/client.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "jobs/job_manager.hpp"
#include "library/library.hpp"
#include "net/http_client.hpp"
#include "net/tasks.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/test_env.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// The same client, engine and io_context serve two timed runs, one after the other, each storing
// into a library folder of its own. The loop index is the seed in both, so both send the same
// graphs. The direct run finishes and stores each prompt before it starts the next, while the job
// run hands in all its jobs first and then waits for them. Before either is timed the client has
// to be online, and at the end it is stopped before the engine.
Json graph(std::int64_t seed) {
    return standin::txt2img_prompt(64, 64, seed);
}

// Used for the params of the direct entries and for the values of the job runs, so both sides
// carry the same data.
JsonObject values_of(std::int64_t seed) {
    JsonObject v;
    v["prompt"] = "a lighthouse";
    v["seed"] = seed;
    return v;
}

asio::awaitable<void> direct(comfy::ComfyClient& c, library::Library& lib, int n) {
    for (int i = 0; i < n; ++i) {
        const JsonObject entry = co_await c.run(graph(i));
        auto image = co_await c.first_image(entry);
        JsonObject meta;
        meta["workflow_id"] = "bench";
        meta["workflow"] = "Bench";
        meta["prompt"] = "a lighthouse";
        meta["seed"] = i;
        meta["params"] = values_of(i);
        meta["api_prompt"] = graph(i);
        // The write runs on the worker pool, off the event loop. Capturing locals by reference
        // works because this coroutine stays suspended, with its frame alive, until the call
        // returns.
        co_await net::run_blocking([&] { return lib.add(std::move(*image), "generation", meta); });
    }
}

asio::awaitable<void> through_jobs(jobs::JobManager& m, int n) {
    std::vector<std::shared_ptr<jobs::Job>> submitted;
    for (int i = 0; i < n; ++i) {
        std::vector<jobs::Run> runs;
        runs.push_back(jobs::Run{.index = 0, .seed = i, .api_prompt = graph(i), .values = values_of(i)});
        submitted.push_back(co_await m.submit("bench", "Bench", {}, std::move(runs)));
    }
    // Jobs are awaited in the order of submission; one that finished earlier passes at once, so
    // the total time runs until the last job is done.
    for (const auto& job : submitted)
        while (job->status() != "done") {
            // A failed job would never reach "done", so without this throw the loop would poll
            // forever.
            if (job->status() == "error") throw std::runtime_error(job->runs[0].error.value_or("error"));
            co_await net::sleep_for(1ms);
        }
}

asio::awaitable<void> until_online(comfy::ComfyClient& c) {
    while (!c.online()) co_await net::sleep_for(1ms);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 200;
    set_stderr_logging(false);
    asio::io_context io;
    net::HttpClient http(io.get_executor());
    standin::Script script = standin::Script::defaults();
    script.previews = standin::Previews::off;
    standin::EngineStandin engine(io.get_executor(), std::nullopt, script);
    engine.start();
    // Declared before the libraries, so the folders are destroyed after the libraries that use
    // them.
    testing::TempDir direct_dir, jobs_dir;
    library::Library direct_lib(direct_dir.path()), jobs_lib(jobs_dir.path());
    comfy::ComfyClient client(http, io.get_executor(), engine.url());
    jobs::JobManager manager(client, [](Json) {}, jobs_lib);
    client.start();
    net::run_awaitable(io, until_online(client));

    // An awaitable does not start until it is run, so the work passed in begins only after t0 is
    // taken.
    const auto time = [&](asio::awaitable<void> work) {
        const double t0 = Clock::monotonic();
        net::run_awaitable(io, std::move(work));
        return Clock::monotonic() - t0;
    };
    const double d = time(direct(client, direct_lib, n));
    const double j = time(through_jobs(manager, n));
    std::printf("%d prompts of 64x64\n", n);
    std::printf("direct ComfyClient.run + Library.add: %.3f s (%.2f ms/prompt)\n", d, 1000 * d / n);
    std::printf("JobManager submit -> done:            %.3f s (%.2f ms/job)\n", j, 1000 * j / n);
    // A ratio of 1.10 means the job manager took 10 % longer than the direct calls.
    std::printf("ratio jobs/direct: %.2f\n", j / d);
    net::run_awaitable(io, [&]() -> asio::awaitable<void> {
        co_await client.stop();
        co_await engine.stop();
    }());
    return 0;
}
