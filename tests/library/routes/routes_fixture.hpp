// The gallery routes behind a real server on a loopback port, a library in a
// fresh folder, and the events the routes broadcast.
#pragma once

#include "library/library_fixture.hpp"
#include "library/routes/routes.hpp"
#include "net/server_fixture.hpp"
#include "support/route_contract.hpp"

#include <mutex>

namespace velmora::library::testing {

using net::test::Reply;

inline Json body_json(const Reply& r) {
    return velmora::parse(r.body);
}

inline std::string multipart(const std::string& name, const std::optional<std::string>& filename,
                             std::string_view content) {
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (filename) body += "; filename=\"" + *filename + "\"";
    body += "\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += content;
    body += "\r\n--XyZ--\r\n";
    return body;
}

inline const net::test::Fields MULTIPART{{"Content-Type", "multipart/form-data; boundary=XyZ"}};
inline const net::test::Fields JSON_BODY{{"Content-Type", "application/json"}};

class RoutesTest : public ::testing::Test {
protected:
    // The remote sites' time-out: long enough for the 40 MiB cap's test on a
    // loaded machine; the silent-site test shortens it.
    explicit RoutesTest(std::chrono::milliseconds url_timeout = std::chrono::seconds(30))
        : lib(dir.path()), server(router), http(std::make_unique<net::HttpClient>(server.executor())) {
        LibraryRoutesDeps deps{lib,
                               [this](Json event) {
                                   std::lock_guard hold(events_mutex);
                                   events_.push_back(std::move(event));
                               },
                               *http};
        // The "remote sites" of these tests listen on 127.0.0.1, which the
        // check allows here; every other private address stays refused.
        deps.url_fetch.checks.is_forbidden = [](std::string_view ip) {
            return ip != "127.0.0.1" && _is_forbidden_ip(ip);
        };
        deps.url_fetch.checks.resolve = [](const std::string& host,
                                           std::uint16_t port) -> std::vector<std::string> {
            if (host == "site.test") return {"127.0.0.1"};
            if (host == "mixed.test") return {"127.0.0.1", "10.0.0.7"};
            if (host == "unknown.test") return {};
            return resolve_host(host, port);
        };
        deps.url_fetch.timeout = url_timeout;
        register_library_routes(router, deps);
        velmora::testing::fail_undeclared_refusals(router);
    }

    Reply call(std::string method, std::string target, net::test::Fields headers = {},
               std::string body = {}) {
        return net::test::fetch(server.port(), std::move(method), std::move(target), std::move(headers),
                                std::move(body));
    }

    std::vector<Json> events() {
        std::lock_guard hold(events_mutex);
        return events_;
    }

    std::string add(std::uint32_t w = 8, std::uint32_t h = 8, const JsonObject& meta = {}) {
        return std::string(lib.add(rgb_png(w, h), "generation", meta).at("id").as_string());
    }

    net::test::ServerLogCapture quiet;  // keeps the server's own lines off the output
    TempDir dir;
    Library lib;
    net::Router router;
    net::test::ServerFixture server;
    std::unique_ptr<net::HttpClient> http;

private:
    std::mutex events_mutex;
    std::vector<Json> events_;
};

}  // namespace velmora::library::testing
