// The LoRA dataset routes behind a real server on a loopback port, over a
// dataset and a library in a fresh folder, the stand-in engine and the
// stand-in chat service, with the events they broadcast.
#pragma once

#include "downloads/downloads.hpp"
#include "library/library.hpp"
#include "lora/lora_fixture.hpp"
#include "lora/routes/routes.hpp"
#include "lora/routes/tasks.hpp"
#include "prompt/fixture.hpp"
#include "support/chat_standin.hpp"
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

// The engine is the stand-in, offline until a test calls go_online(); the
// download queue records what the routes hand it but runs no transfer.
class LoraRoutesTest : public prompt::test::PromptTest {
protected:
    explicit LoraRoutesTest(standin::Script script = prompt::test::text_script())
        : PromptTest(std::move(script)), store(dir.path()) {
        on_loop([&]() -> asio::awaitable<void> {
            queue = std::make_unique<downloads::Downloads>(
                *comfy, [](Json) {}, nullptr, nullptr, *http, server.executor());
            co_await queue->shutdown();
        }());
        LoraRoutesDeps d{.lora = store,
                         .broadcast =
                             [this](Json event) {
                                 std::lock_guard hold(events_mutex);
                                 events_.push_back(std::move(event));
                             },
                         .prompt = deps(),
                         .downloads = *queue,
                         .workflows = *registry,
                         .settings = settings,
                         .openrouter_base = chat.base(),
                         .tasks = std::make_shared<LoraTasks>()};
        d.prompt.downloads = [this] { return queue->public_(); };
        register_lora_routes(router, d);
        register_lora_install_routes(router, d);
        register_lora_more_routes(router, d);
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
    // The "lora" task events of `kind` sent so far.
    std::vector<Json> task_events(std::string_view kind) {
        std::vector<Json> out;
        for (const Json& e : events())
            if (e.at("kind").as_string() == kind) out.push_back(e);
        return out;
    }
    // Waits until the task `kind` has ended, and returns its last event.
    Json task_end(std::string_view kind) {
        wait_until([&] {
            const auto ev = task_events(kind);
            return !ev.empty() && ev.back().at("state").as_string() != "running";
        });
        return task_events(kind).back();
    }

    velmora::test::ChatStandin chat{"sk-or-test-token"};
    LoraDataset store;
    std::unique_ptr<downloads::Downloads> queue;

private:
    std::mutex events_mutex;
    std::vector<Json> events_;
};

}  // namespace velmora::lora::testing
