// The application's router built as the server builds it, and a way to put
// one request through it in-process, noting which route parameters the
// serving route matched.
#pragma once

#include "app/app.hpp"
#include "app/events.hpp"
#include "app/state.hpp"
#include "comfy/client/client.hpp"
#include "comfy_manager/comfy_manager.hpp"
#include "config/settings.hpp"
#include "downloads/downloads.hpp"
#include "fast/fast_ai.hpp"
#include "jobs/job_manager.hpp"
#include "launcher/telemetry.hpp"
#include "library/library.hpp"
#include "lora/lora_dataset.hpp"
#include "model_index/model_index.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/router.hpp"
#include "pairing/pairing.hpp"
#include "projects/projects.hpp"
#include "shared/shared.hpp"
#include "support/route_contract.hpp"
#include "support/test_env.hpp"
#include "updater/updater_slot.hpp"
#include "workflows/registry/registry.hpp"

#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>

namespace velmora::app::test {

struct Answer {
    int status = 0;
    std::string body;
    std::optional<std::string> allow;
    std::optional<std::string> location;
    net::PathParams params;  // of the route that served the request
    net::Headers headers = {};

    std::optional<std::string> header(std::string_view name) const { return net::find_header(headers, name); }
};

class AppRouter {
public:
    // The services the route table holds are real ones on a temporary data
    // folder, as start-up makes them; the others stay unset (their routes
    // reach them only when they serve a request).
    AppRouter() {
        env.set("VELMORA_DATA_DIR", dir.path().string());
        state.settings = std::make_shared<config::Settings>();
        state.listen = {state.settings->host, state.settings->port};
        state.http = std::make_shared<net::HttpClient>(io.get_executor());
        state.hub = std::make_shared<EventHub>();
        state.library = std::make_shared<library::Library>(dir.path());
        state.pairing = std::make_shared<pairing::Pairing>(dir.path());
        state.shared = std::make_shared<shared::Shared>(dir.path() / "shared");
        state.projects = std::make_shared<projects::Projects>(dir.path() / "shared", *state.shared);
        // An engine client that is never started: the engine counts as offline.
        state.comfy =
            std::make_shared<comfy::ComfyClient>(*state.http, io.get_executor(), "http://127.0.0.1:9");
        state.workflows = std::make_shared<workflows::WorkflowRegistry>(*state.comfy, *state.settings);
        state.index = std::make_shared<model_index::ModelIndex>(*state.comfy, dir.path(), [](Json) {});
        state.downloads = std::make_shared<downloads::Downloads>(
            *state.comfy, [](Json) {}, nullptr, nullptr, *state.http, io.get_executor());
        state.jobs = std::make_shared<jobs::JobManager>(
            *state.comfy, [](Json) {}, *state.library);
        state.telemetry = std::make_shared<launcher::TelemetryHub>(dir.path());
        state.updater = std::make_shared<updater::UpdaterSlot>(*state.settings);
        state.comfy_mgr = std::make_shared<comfy_manager::ComfyManager>(*state.settings);
        state.fast =
            std::make_shared<fast::FastAI>(*state.comfy, *state.http, io.get_executor(), [](Json) {});
        state.embeddings = std::make_shared<const std::vector<std::string>>();
        state.lora = std::make_shared<lora::LoraDataset>(dir.path());
        build_app(router, state);
        velmora::testing::fail_undeclared_refusals(router);
        router.use([this](net::Request& req, const net::Next& next) -> asio::awaitable<net::Response> {
            last_params_ = req.path_params();
            co_return co_await next(req);
        });
    }

    // Adds the web UI's catch-all GET route after everything, as a built web
    // UI folder does.
    void add_web_ui_fallback() {
        router.get("/{path:path}", [](net::Request&) -> asio::awaitable<net::Response> {
            co_return net::Response::text("index");
        });
    }

    Answer call(const std::string& method, const std::string& target) {
        last_params_.clear();
        // A browser tab on this PC: the request guard lets it through.
        net::Request req(method, target, {{"Host", "127.0.0.1:7777"}}, std::string("127.0.0.1"));
        const net::Response res = net::run_awaitable(io, router.handle(req));
        return {res.status(), res.body(),   res.get_header("Allow"), res.get_header("Location"),
                last_params_, res.headers()};
    }

    velmora::testing::TempDir dir;
    velmora::testing::ScopedEnv env;
    boost::asio::io_context io;
    State state;
    net::Router router;

private:
    net::PathParams last_params_;
};

}  // namespace velmora::app::test
