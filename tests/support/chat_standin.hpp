// A stand-in for an OpenAI-compatible chat-completions service (the model
// router service) on a loopback port, on a thread of its own. It answers
// POST <base>/chat/completions only when the request carries the expected
// bearer token and one user message with a picture as a base64 data
// address; every request is kept, with the picture's bytes decoded, for the
// test to look at. Answers are scripted: a caption text each, or a status
// with an error message. Header-only, on top of LoopbackServer.
#pragma once

#include "core/base64.hpp"
#include "core/json.hpp"
#include "support/loopback_server.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <deque>
#include <mutex>
#include <thread>

namespace velmora::test {

struct ChatAnswer {
    std::string content;  // the assistant's message
    int status = 200;     // not 200: answered with {"error": {"message": content}}
};

struct ChatRequest {
    std::optional<std::string> authorization;
    Json body;
    std::string picture;     // the decoded bytes of the user message's picture; empty: none
    std::string media_type;  // of its data address ("image/jpeg")
};

class ChatStandin {
public:
    explicit ChatStandin(std::string token) : token_(std::move(token)) {
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ChatStandin() {
        io_.stop();
        thread_.join();
        server_.reset();
    }
    ChatStandin(const ChatStandin&) = delete;
    ChatStandin& operator=(const ChatStandin&) = delete;

    // The API base a client is given ("http://127.0.0.1:<port>/api/v1").
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

    void script(std::vector<ChatAnswer> answers) {
        std::lock_guard lock(mutex_);
        answers_.assign(answers.begin(), answers.end());
    }
    std::vector<ChatRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    asio::awaitable<bool> answer(const ReceivedRequest& r, tcp::socket& socket) {
        const FieldList json{{"Content-Type", "application/json"}};
        const auto refuse = [&](int status, std::string message) {
            return write_answer(
                socket, status, json,
                dumps_compact(JsonObject{{"error", JsonObject{{"message", std::move(message)}}}}));
        };
        if (r.method != "POST" || r.target != "/api/v1/chat/completions")
            co_return co_await refuse(404, "no such path");
        ChatRequest seen{r.header("Authorization"), nullptr, {}, {}};
        bool json_body = true;
        try {
            seen.body = parse(r.body);
        } catch (const std::exception&) {
            json_body = false;
        }
        if (!json_body) co_return co_await refuse(400, "body is not JSON");
        read_picture(seen);
        ChatAnswer next{"stand-in caption"};
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(seen);
            if (!answers_.empty()) {
                next = answers_.front();
                answers_.pop_front();
            }
        }
        if (seen.authorization != "Bearer " + token_)
            co_return co_await refuse(401, "No auth credentials found");
        if (seen.picture.empty()) co_return co_await refuse(400, "no picture in the user message");
        if (next.status != 200) co_return co_await refuse(next.status, next.content);
        JsonObject message{{"role", "assistant"}, {"content", next.content}};
        co_return co_await write_answer(
            socket, 200, json,
            dumps_compact(JsonObject{
                {"id", "gen-1"}, {"choices", JsonArray{JsonObject{{"index", 0}, {"message", message}}}}}));
    }

    // The data address of the first image part of the user message.
    static void read_picture(ChatRequest& seen) {
        const JsonObject* body = seen.body.if_object();
        const Json* messages = body ? body->if_contains("messages") : nullptr;
        if (messages == nullptr || !messages->is_array()) return;
        for (const Json& m : messages->get_array()) {
            const JsonObject* msg = m.if_object();
            const Json* content = msg ? msg->if_contains("content") : nullptr;
            if (content == nullptr || !content->is_array()) continue;
            for (const Json& part : content->get_array()) {
                const JsonObject* p = part.if_object();
                const Json* image = p ? p->if_contains("image_url") : nullptr;
                const JsonObject* io = image ? image->if_object() : nullptr;
                const Json* url = io ? io->if_contains("url") : nullptr;
                if (url == nullptr || !url->is_string()) continue;
                const std::string_view text = url->get_string();
                const auto comma = text.find(";base64,");
                if (!text.starts_with("data:") || comma == std::string_view::npos) continue;
                seen.media_type = std::string(text.substr(5, comma - 5));
                seen.picture = base64_decode(text.substr(comma + 8));
                return;
            }
        }
    }

    std::string token_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::unique_ptr<LoopbackServer> server_ = std::make_unique<LoopbackServer>(
        io_, [this](const ReceivedRequest& r, tcp::socket& s) { return answer(r, s); });
    std::uint16_t port_ = server_->port();
    std::thread thread_;
    mutable std::mutex mutex_;
    std::deque<ChatAnswer> answers_;
    std::vector<ChatRequest> requests_;
};

}  // namespace velmora::test
