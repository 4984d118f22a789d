// libFuzzer target: raw request bytes through the HTTP parser into a Request,
// its helpers (path decoding, query, cookies, peer), the declared-body
// validation and the router's matching, 404, 405 and 307 answers.
#include "net/loop.hpp"
#include "net/router.hpp"
#include "net/validate.hpp"

#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

namespace http = boost::beast::http;
using namespace velmora;
using namespace velmora::net;

// One handler serves each route: it declares two query values and a body, then echoes the path.
Handler echo() {
    return [](Request& req) -> asio::awaitable<Response> {
        Validator v(req);
        (void)v.query_int("limit", 0);
        (void)v.query_bool("flag", false);
        (void)v.optional_json_object();
        // check comes after the declarations so that it covers all three.
        v.check();
        co_return Response::text(req.path());
    };
}

const Router& router() {
    // Built on the first input and deliberately never deleted; later inputs share it, so handling
    // a request must not change it.
    static Router* r = [] {
        auto* r = new Router;
        r->get("/api/status", echo());
        r->post("/api/items/{id}", echo());
        r->delete_("/api/items/{id}/part", echo());
        r->get("/api/list/", echo());
        r->mount("/assets", echo());
        // The catch-all is registered for GET, so other methods on unlisted paths still reach the
        // router's own refusals.
        r->get("/{path:path}", echo());
        r->use([](Request& req, const Next& next) -> asio::awaitable<Response> {
            (void)req.cookie("velmora_pair");
            (void)req.header("host");
            co_return co_await next(req);
        });
        return r;
    }();
    return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static asio::io_context io;
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(64 * 1024);
    // Without eager, put would stop after the header and leave the body unread.
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    // need_more only means that the input ended early; a finished header is still worth routing.
    if (ec && ec != http::error::need_more) return 0;
    if (!parser.is_header_done()) return 0;

    auto& msg = parser.get();
    Headers headers;
    for (const auto& f : msg) headers.push_back({std::string(f.name_string()), std::string(f.value())});
    Request req(std::string(msg.method_string()), std::string(msg.target()), std::move(headers),
                unmap_ipv4("::ffff:10.0.0.1"), 1234);
    // A body that was cut short is passed as empty, not as a partial one.
    req.set_body(parser.is_done() ? msg.body() : std::string());
    (void)req.query_params();
    (void)req.cookie("a");

    const Response res = run_awaitable(io, router().handle(req));
    // Any request must get a final status, so a 1xx or an out-of-range number counts as a failure.
    if (res.status() < 200 || res.status() > 599) std::abort();
    return 0;
}
