// The LoRA dataset routes behind a real server on a loopback port, over a
// dataset and a library in a fresh folder, with the events they broadcast.
#pragma once

#include "library/library.hpp"
#include "lora/lora_fixture.hpp"
#include "lora/routes/routes.hpp"
#include "net/server_fixture.hpp"
#include "support/route_contract.hpp"

#include <mutex>

namespace velmora::lora::testing {

using net::test::Fields;
using net::test::Reply;

inline Json body_json(const Reply& r) {
    return velmora::parse(r.body);
}

struct Part {
    std::string name;
    std::string filename;
    std::string content;
};
inline std::string multipart(const std::vector<Part>& parts) {
    std::string body;
    for (const auto& p : parts) {
        body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"";
        body += "\r\nContent-Type: application/octet-stream\r\n\r\n" + p.content + "\r\n";
    }
    return body + "--XyZ--\r\n";
}
inline const Fields MULTIPART{{"Content-Type", "multipart/form-data; boundary=XyZ"}};
inline const Fields JSON_BODY{{"Content-Type", "application/json"}};

class LoraRoutesTest : public ::testing::Test {
protected:
    LoraRoutesTest() : lib(dir.path() / "lib"), store(dir.path(), [](Json) {}), server(router) {
        LoraRoutesDeps deps{.lora = store,
                            .broadcast =
                                [this](Json event) {
                                    std::lock_guard hold(events_mutex);
                                    events_.push_back(std::move(event));
                                },
                            .library = lib};
        register_lora_routes(router, deps);
        register_lora_install_routes(router, deps);
        register_lora_more_routes(router, deps);
        velmora::testing::fail_undeclared_refusals(router);
    }

    Reply call(std::string method, std::string target, Fields headers = {}, std::string body = {}) {
        return net::test::fetch(server.port(), std::move(method), std::move(target), std::move(headers),
                                std::move(body));
    }
    Reply json(std::string method, std::string target, const Json& body) {
        return call(std::move(method), std::move(target), JSON_BODY, dumps_compact(body));
    }
    // Uploads pictures and returns their ids.
    std::vector<std::string> upload(std::vector<Part> parts) {
        const Reply r = call("POST", "/api/lora/images", MULTIPART, multipart(parts));
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> ids;
        const Json answer = body_json(r);
        for (const Json& rec : answer.at("images").as_array()) ids.push_back(id_of(rec));
        return ids;
    }
    std::vector<Json> events() {
        std::lock_guard hold(events_mutex);
        return events_;
    }

    net::test::ServerLogCapture quiet;
    TempDir dir;
    library::Library lib;
    LoraDataset store;
    net::Router router;
    net::test::ServerFixture server;

private:
    std::mutex events_mutex;
    std::vector<Json> events_;
};

}  // namespace velmora::lora::testing
