// The shared routes behind a real server on a loopback port, with the events
// they broadcast collected in order.
#pragma once

#include "net/server_fixture.hpp"
#include "shared/routes/routes.hpp"
#include "shared/store_fixture.hpp"
#include "support/route_contract.hpp"

#include <mutex>

namespace velmora::shared::testing {

using net::test::Fields;
using net::test::Reply;

class RoutesTest : public StoreTest {
protected:
    // The base makes the store the routes refer to, so it runs first; the server starts last, on a
    // router that is filled.
    void SetUp() override {
        StoreTest::SetUp();
        register_shared_routes(router, {*store, [this](Json ev) {
                                            std::lock_guard lock(events_mutex);
                                            // Requests may be served on several threads, so the
                                            // list is locked here and in events().
                                            events_.push_back(dumps_compact(ev));
                                        }});
        velmora::testing::fail_undeclared_refusals(router);
        server = std::make_unique<net::test::ServerFixture>(router);
    }
    void TearDown() override {
        // The routes use the store, so the server is destroyed before the base takes the store
        // down.
        server.reset();
        StoreTest::TearDown();
    }

    Reply call(std::string method, std::string target, std::string body = {}, Fields headers = {}) {
        return net::test::fetch(server->port(), std::move(method), std::move(target), std::move(headers),
                                std::move(body));
    }
    // Returns a copy, so a caller can go on reading while more events come in.
    std::vector<std::string> events() {
        std::lock_guard lock(events_mutex);
        return events_;
    }

    net::Router router;
    std::unique_ptr<net::test::ServerFixture> server;
    std::mutex events_mutex;
    std::vector<std::string> events_;
};

}  // namespace velmora::shared::testing
