// The application's router built as the server builds it, and a way to put
// one request through it in-process, noting which route parameters the
// serving route matched.
#pragma once

#include "app/app.hpp"
#include "app/state.hpp"
#include "net/loop.hpp"
#include "net/router.hpp"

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
};

class AppRouter {
public:
    AppRouter() {
        build_app(router, state);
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
        boost::asio::io_context io;
        net::Request req(method, target, {}, std::string("127.0.0.1"));
        const net::Response res = net::run_awaitable(io, router.handle(req));
        return {res.status(), res.body(), res.get_header("Allow"), res.get_header("Location"), last_params_};
    }

    State state;
    net::Router router;

private:
    net::PathParams last_params_;
};

}  // namespace velmora::app::test
