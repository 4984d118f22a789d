// The engine client against the stand-in engine, both on one loop run by
// the test thread, over real loopback sockets.
#pragma once

#include "comfy/client/client.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/tasks.hpp"
#include "support/engine_client.hpp"
#include "support/engine_standin/engine_standin.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::comfy::test {

using namespace std::chrono_literals;

struct Seen {
    std::optional<std::string> event;
    Json data;
};

// A listener that records every event, and waits on what it recorded.
class EventLog {
public:
    Listener listener() {
        return [this](const std::optional<std::string>& event, const Json& data) -> asio::awaitable<void> {
            seen.push_back({event, data});
            changed_.set();
            co_return;
        };
    }

    // Waits until `done()` holds. The limit is a safety net against a hang,
    // not a measurement.
    asio::awaitable<void> wait_for(std::function<bool()> done, net::Duration limit = 10s) {
        const auto until = [&]() -> asio::awaitable<void> {
            while (!done()) {
                changed_.clear();
                co_await changed_.wait();
            }
        };
        try {
            co_await net::with_timeout(until(), limit);
        } catch (const net::TimeoutError&) {
            throw std::runtime_error("the awaited engine events did not come");
        }
    }

    std::size_t count(std::string_view event) const {
        std::size_t n = 0;
        for (const auto& s : seen) n += s.event == event;
        return n;
    }
    // The "online" values of the "connection" events so far.
    std::vector<bool> connections() const {
        std::vector<bool> out;
        for (const auto& s : seen)
            if (s.event == "connection") out.push_back(s.data.at("online").as_bool());
        return out;
    }
    asio::awaitable<void> wait_connections(std::size_t n, net::Duration limit = 10s) {
        co_await wait_for([this, n] { return connections().size() >= n; }, limit);
    }

    std::vector<Seen> seen;

private:
    net::AsyncEvent changed_;
};

class EngineTest : public ::testing::Test {
protected:
    EngineTest() : http_(io_.get_executor()), engine_(io_.get_executor()) { engine_.start(); }

    ~EngineTest() override {
        run([this]() -> asio::awaitable<void> {
            for (auto& c : clients_) co_await c->stop();
            co_await engine_.stop();
            if (other_) co_await other_->stop();
        }());
        clients_.clear();
    }

    // A client on the stand-in (or `url`), with the event log as its first
    // listener; not started.
    ComfyClient& make_client(std::optional<std::string> token = std::nullopt,
                             ComfyClientOptions opts = fast(),
                             std::optional<std::string> url = std::nullopt) {
        clients_.push_back(std::make_unique<ComfyClient>(
            http_, io_.get_executor(), url.value_or(engine_.url()), std::move(token), opts));
        clients_.back()->add_listener(log_.listener());
        return *clients_.back();
    }

    // A second, started stand-in engine (stopped with the fixture).
    standin::EngineStandin& other_engine(std::optional<std::string> token = std::nullopt) {
        other_ = std::make_unique<standin::EngineStandin>(io_.get_executor(), std::move(token));
        other_->start();
        return *other_;
    }

    // A started client that is online with the stand-in.
    ComfyClient& online_client() {
        ComfyClient& c = make_client();
        c.start();
        run(log_.wait_connections(1));
        return c;
    }

    // The targets of the calls whose path starts with `prefix`, in order: a
    // started client's socket makes start-up requests of its own at any time.
    std::vector<std::string> targets_of(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& call : engine_.calls())
            if (call.target.starts_with(prefix)) out.push_back(call.target);
        return out;
    }

    static ComfyClientOptions fast() { return velmora::testing::quick_reconnect(); }

    template <class T>
    T run(asio::awaitable<T> a) {
        return net::run_awaitable(io_, std::move(a));
    }

    // A text-to-image prompt of the default catalogue.
    static Json txt2img(std::int64_t width = 64, std::int64_t height = 48, std::int64_t seed = 7) {
        return standin::txt2img_prompt(width, height, seed);
    }

    asio::io_context io_;
    net::HttpClient http_;
    standin::EngineStandin engine_;
    std::unique_ptr<standin::EngineStandin> other_;
    EventLog log_;
    std::vector<std::unique_ptr<ComfyClient>> clients_;
};

}  // namespace velmora::comfy::test
