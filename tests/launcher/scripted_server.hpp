// A scripted HTTP server for the launcher's client side: a loopback server on
// a loop thread of its own, answering each request with what the test's
// answer function gives for its method and target. Requests are counted.
#pragma once

#include "support/loopback_server.hpp"
#include "support/test_env.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora::launcher::testing {

// What the script gives back for one request; left at its defaults it is an empty 200 answer of
// type JSON.
struct Scripted {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    bool never_answer = false;
};

class ScriptedServer {
public:
    using Script = std::function<Scripted(const velmora::test::ReceivedRequest&)>;

    // The handler runs on the loop thread, so the script does too: whatever it shares with the
    // test body needs its own synchronisation.
    explicit ScriptedServer(Script script)
        : script_(std::move(script)),
          server_(io_, [this](const velmora::test::ReceivedRequest& req,
                              velmora::test::tcp::socket& socket) -> velmora::test::asio::awaitable<bool> {
              {
                  // The lock ends with this block, before the script runs, so a script may call
                  // requests() or count() without deadlock and finds its own request already
                  // there.
                  std::lock_guard hold(lock_);
                  seen_.push_back(req);
              }
              const Scripted answer = script_(req);
              if (answer.never_answer) {
                  // A timer holds up this coroutine without blocking the loop thread; after 30
                  // seconds it ends with nothing written.
                  velmora::test::asio::steady_timer wait(socket.get_executor(), std::chrono::seconds(30));
                  co_await wait.async_wait(velmora::test::asio::as_tuple(velmora::test::asio::use_awaitable));
                  co_return false;
              }
              velmora::test::FieldList headers;
              headers.emplace_back(std::string("Content-Type"), answer.content_type);
              co_return co_await velmora::test::write_answer(socket, answer.status, headers, answer.body);
          }) {
        // Started in the body, when all members exist: the handler uses lock_ and seen_, which are
        // declared after server_.
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ScriptedServer() {
        // Stopping makes run() return even with a never_answer wait pending; without it the join
        // could hang.
        io_.stop();
        thread_.join();
    }

    int port() const { return server_.port(); }
    std::string url(std::string_view path) const { return server_.url(path); }
    // Returns a copy, so the caller can walk it while further requests arrive.
    std::vector<velmora::test::ReceivedRequest> requests() const {
        std::lock_guard hold(lock_);
        return seen_;
    }
    std::size_t count(std::string_view target) const {
        std::size_t n = 0;
        for (const auto& r : requests()) n += r.target == target;
        return n;
    }

private:
    Script script_;
    velmora::test::asio::io_context io_;
    velmora::test::LoopbackServer server_;
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<velmora::test::ReceivedRequest> seen_;
};

}  // namespace velmora::launcher::testing
