#include "net/json_body.hpp"

#include "net/loop.hpp"
#include "net/validate.hpp"

namespace velmora::net {

boost::asio::awaitable<JsonObject> json_body(Request& req) {
    co_return co_await run_blocking([&] {
        Validator v(req);
        JsonObject body = v.json_object();
        v.check();
        return body;
    });
}

boost::asio::awaitable<std::optional<JsonObject>> optional_json_body(Request& req) {
    co_return co_await run_blocking([&] {
        Validator v(req);
        std::optional<JsonObject> body = v.optional_json_object();
        v.check();
        return body;
    });
}

}  // namespace velmora::net
