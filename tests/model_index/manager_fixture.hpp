// The model manager's routes on a router, against an index scanned from real
// folders through the stand-in engine; requests come from this PC unless a
// test names another peer.
#pragma once

#include "model_index/fixture.hpp"

#include "model_index/routes.hpp"
#include "net/router.hpp"

namespace velmora::model_index::test {

struct Answer {
    int status;
    Json body;
    net::Response res;
};

class ManagerRoutes : public IndexTest {
protected:
    // The lambdas read the members when they are called, so a test can change `token_` after the
    // routes are added.
    ManagerRoutes() : index_(make_index()) {
        deps_.index = [this]() -> ModelIndex& { return *index_; };
        deps_.comfy = [this]() -> comfy::ComfyClient& { return *client_; };
        deps_.invalidate_workflows = [this] { ++invalidated_; };
        // Downloads are only recorded, and downloads_public lists what was queued.
        deps_.queue_downloads = [this](const std::vector<catalog::File>& files, const std::string& group) {
            for (const auto& f : files) queued_.push_back({f.name, f.folder, f.url, group});
        };
        deps_.downloads_public = [this] {
            JsonArray out;
            for (const auto& q : queued_) out.emplace_back(JsonObject{{"name", q[0]}, {"folder", q[1]}, {"url", q[2]}});
            return out;
        };
        deps_.http = [this]() -> net::HttpClient& { return http_; };
        deps_.civitai_token = [this] { return token_; };
    }

    // ASSERT_TRUE needs a function that returns void, so it sits here instead of in the
    // constructors that add routes.
    void add_route(const std::string& method, const std::string& path) {
        ASSERT_TRUE(add_model_index_route(router_, deps_, method, path)) << method << " " << path;
    }

    void scan() { run(index_->refresh()); }

    Answer call(const std::string& method, const std::string& target, std::string body = "",
                std::string peer = "127.0.0.1") {
        net::Request req(method, target, {{"Host", "127.0.0.1:7777"}, {"Content-Type", "application/json"}},
                         std::move(peer));
        req.set_body(std::move(body));
        auto res = run(router_.handle(req));
        // A reply that is not JSON, such as a picture, or that has no body gives a null `body`;
        // read `res` for those.
        const bool json = res.get_header("Content-Type").value_or("").starts_with("application/json");
        Json parsed = json && !res.body().empty() ? parse(res.body()) : Json(nullptr);
        // Braces are evaluated left to right, so the status is read before `res` is moved.
        return {res.status(), std::move(parsed), std::move(res)};
    }

    // Destroyed before the base class stops the client that the index was given.
    std::unique_ptr<ModelIndex> index_;
    ModelIndexRoutesDeps deps_;
    net::Router router_;
    int invalidated_ = 0;
    std::vector<std::array<std::string, 4>> queued_;  // name, folder, url, group
    std::string token_;
};

}  // namespace velmora::model_index::test
