// A fake community model site and model hub on one loopback port, scripted
// by path and recording every request: by-hash answers, hub search rows and
// pictures, each a status, a body and how long the answer is held back.
#pragma once

#include "support/loopback_server.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

class FakeModelSites {
public:
    struct Answer {
        int status = 200;
        std::string body;
        FieldList headers = {};
        std::chrono::milliseconds delay{0};
    };

    explicit FakeModelSites(asio::io_context& io)
        : script_(std::make_shared<Script>()),
          server_(io, [s = script_](const ReceivedRequest& r, tcp::socket& socket) -> asio::awaitable<bool> {
              s->seen.push_back(r);
              const auto path = r.target.substr(0, r.target.find('?'));
              const auto it = s->answers.find(path);
              if (it == s->answers.end()) co_return co_await write_answer(socket, 404, {}, "{}");
              const Answer a = it->second;  // the script may change while the answer waits
              if (a.delay.count() > 0) {
                  asio::steady_timer timer(socket.get_executor(), a.delay);
                  co_await timer.async_wait(asio::use_awaitable);
              }
              co_return co_await write_answer(socket, a.status, a.headers, a.body);
          }) {}

    std::string base() const { return server_.url(""); }
    void on(const std::string& path, Answer a) { script_->answers[path] = std::move(a); }
    const std::vector<ReceivedRequest>& seen() const { return script_->seen; }
    std::size_t count(std::string_view path_prefix) const {
        std::size_t n = 0;
        for (const auto& r : script_->seen) n += r.target.starts_with(path_prefix);
        return n;
    }

private:
    struct Script {
        std::map<std::string, Answer> answers;
        std::vector<ReceivedRequest> seen;
    };
    std::shared_ptr<Script> script_;
    LoopbackServer server_;
};

}  // namespace velmora::test
