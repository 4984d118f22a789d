// The model manager's routes on a router, against an index scanned from real
// folders through the stand-in engine, with a real download queue; requests
// come from this PC unless a test names another peer.
#pragma once

#include "model_index/fixture.hpp"

#include "config/settings.hpp"
#include "downloads/downloads.hpp"
#include "model_index/routes/routes.hpp"
#include "net/router.hpp"
#include "pairing/pairing.hpp"
#include "support/route_contract.hpp"

#include <array>

namespace velmora::model_index::test {

struct Answer {
    int status;
    Json body;
    net::Response res;
};

class ManagerRoutes : public IndexTest {
protected:
    ManagerRoutes()
        : index_(make_index()),
          downloads_(
              *client_, [this](Json) { note_queue(); }, nullptr, nullptr, http_, io_.get_executor()),
          deps_{.index = *index_,
                .comfy = *client_,
                .invalidate_workflows = [this] { ++invalidated_; },
                .downloads = downloads_,
                .http = http_,
                .settings = settings_} {
        // The queue records and publishes what the routes hand it but runs
        // no worker: the transfers are the download queue's own tests'
        // concern.
        run(downloads_.shutdown());
        router_.set_local_test([](const net::Request& req) { return pairing::is_local(req.client_host()); });
    }

    // Registers every model manager route, on the dependencies as the test
    // left them.
    void register_routes() {
        register_model_index_routes(router_, deps_);
        register_model_folder_route(router_, deps_);
        velmora::testing::fail_undeclared_refusals(router_);
    }

    void scan() { run(index_->refresh()); }

    Answer call(const std::string& method, const std::string& target, std::string body = "",
                std::string peer = "127.0.0.1") {
        net::Request req(method, target, {{"Host", "127.0.0.1:7777"}, {"Content-Type", "application/json"}},
                         std::move(peer));
        req.set_body(std::move(body));
        auto res = run(router_.handle(req));
        const bool json = res.get_header("Content-Type").value_or("").starts_with("application/json");
        Json parsed = json && !res.body().empty() ? parse(res.body()) : Json(nullptr);
        return {res.status(), std::move(parsed), std::move(res)};
    }

    // The queue's waiting files, as of its last event.
    void note_queue() {
        queued_.clear();
        for (const auto& [file, key] : downloads_.queue)
            queued_.push_back({file.name, file.folder, file.url, downloads_.items.find(key)->group});
    }

    std::unique_ptr<ModelIndex> index_;
    config::Settings settings_;
    downloads::Downloads downloads_;
    ModelIndexRoutesDeps deps_;
    net::Router router_;
    int invalidated_ = 0;
    std::vector<std::array<std::string, 4>> queued_;  // name, folder, url, group
    std::string& token_ = settings_.civitai_token;
};

}  // namespace velmora::model_index::test
