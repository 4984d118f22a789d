#include "prompt/routes/fixture.hpp"

#include <boost/beast/http/read.hpp>

namespace velmora::prompt::test {
namespace {

constexpr std::string_view STREAM = "/api/prompt/assist/stream";

class Stream : public PromptRoutesTest {
protected:
    explicit Stream(RunLimits l = {}) : PromptRoutesTest(text_script(JsonArray{Json(FP8)}, true), l) {}

    std::size_t listeners() {
        return on_loop([&]() -> asio::awaitable<std::size_t> { co_return comfy->listener_count(); }());
    }
};

TEST_F(Stream, RelaysChangedPartialsThenTheCleanedResult) {
    go_online();
    // The repeated A and the empty partial produce no frame, so four partials give two. The quotes
    // around AB! are removed in the closing frame.
    script_texts(parse(R"([{"partials": ["A", "A", "", "AB"], "text": "\"AB!\""}])").as_array());
    const Reply r = post(std::string(STREAM), parse(R"({"text": "fox", "mode": "translate"})"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/event-stream; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    EXPECT_EQ(
        r.body,
        "data: {\"text\": \"A\"}\n\ndata: {\"text\": \"AB\"}\n\n"
        "data: {\"done\": true, \"text\": \"AB!\", \"model\": \"qwen3vl_4b_fp8_scaled.safetensors\"}\n\n");
    JsonObject g = parse(last_graph()).as_object();
    const std::string stream_id(g.at("3").at("inputs").at("stream_id").as_string());
    EXPECT_EQ(stream_id.size(), 32u);
    EXPECT_EQ(stream_id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Only the id's shape is checked; blanking it lets the rest of the node be compared with a
    // fixed string.
    g.at("3").at("inputs").as_object()["stream_id"] = "";
    EXPECT_EQ(
        dumps(g.at("3")),
        R"({"class_type": "VelmoraTextGenerateStream", "inputs": {"clip": ["clip", 0], "prompt": "fox", )"
        R"("system_prompt": ["2", 0], "max_length": 220, "do_sample": false, "temperature": 0.7, "top_k": 50, )"
        R"("top_p": 0.92, "min_p": 0.05, "repetition_penalty": 1.06, "seed": 0, "stream_id": ""}})");
    EXPECT_FALSE(g.contains("4"));
    EXPECT_EQ(listeners(), 0u);
}

TEST_F(Stream, NonAsciiStaysUnescaped) {
    go_online();
    script_texts(parse(R"([{"partials": ["Лиса"], "text": "Лиса!"}])").as_array());
    const Reply r = post(std::string(STREAM), parse(R"({"text": "fox", "sampling": false})"));
    EXPECT_EQ(
        r.body,
        "data: {\"text\": \"Лиса\"}\n\n"
        "data: {\"done\": true, \"text\": \"Лиса!\", \"model\": \"qwen3vl_4b_fp8_scaled.safetensors\"}\n\n");
}

// The 200 status goes out before the run's outcome is known, so a failure can only be told inside
// the stream.
TEST_F(Stream, FailingRunEndsWithAnErrorFrame) {
    go_online();
    on_loop([&]() -> asio::awaitable<void> {
        engine->script().failure = standin::ExecutionFailure{"VelmoraTextGenerateStream", "boom"};
        co_return;
    }());
    const Reply r = post(std::string(STREAM), parse(R"({"text": "fox"})"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              "data: {\"error\": \"boom\", \"code\": \"engine_error\", \"params\": "
              "{\"engine_error_message\": \"boom\"}}\n\n");
    EXPECT_EQ(listeners(), 0u);
}

TEST_F(Stream, EmptyResultIsAnErrorFrame) {
    go_online();
    // The answer is a bare code fence, which cleaning reduces to nothing. The partial A has been
    // sent by then, so the error frame follows it.
    script_texts(parse(R"([{"partials": ["A"], "text": "```\n```"}])").as_array());
    const Reply r = post(std::string(STREAM), parse(R"({"text": "fox"})"));
    EXPECT_EQ(r.body,
              "data: {\"text\": \"A\"}\n\ndata: {\"error\": \"Модель не вернула текст\", \"code\": "
              "\"no_text_answer\", \"params\": {}}\n\n");
}

TEST_F(Stream, EngineGoingOfflineIsReported) {
    go_online();
    on_loop([&]() -> asio::awaitable<void> {
        engine->hold_execution();
        co_return;
    }());
    // post blocks this thread until the stream ends, so another thread has to drop the sockets. It
    // waits for the prompt to arrive first, or the drop could come before there is a run to
    // interrupt.
    std::thread stopper([&] {
        wait_until([&] { return engine->prompts().size() == 1; });
        on_loop(engine->drop_sockets());
    });
    const Reply r = post(std::string(STREAM), parse(R"({"text": "fox"})"));
    stopper.join();
    EXPECT_EQ(r.body,
              "data: {\"error\": \"ComfyUI disconnected\", \"code\": \"engine_error\", \"params\": "
              "{\"engine_error_message\": \"ComfyUI disconnected\"}}\n\n");
    EXPECT_EQ(listeners(), 0u);
}

class StreamTimeout : public Stream {
protected:
    StreamTimeout() : Stream(short_run()) {}
    static RunLimits short_run() {
        RunLimits l;
        l.assist = 300ms;
        return l;
    }
};

TEST_F(StreamTimeout, TimeOutHasAnEmptyError) {
    go_online();
    on_loop([&]() -> asio::awaitable<void> {
        engine->hold_execution();
        co_return;
    }());
    // The held run cannot finish, so the 300 ms limit ends the stream with an empty message.
    const Reply r = post(std::string(STREAM), parse(R"({"text": "fox"})"));
    EXPECT_EQ(r.body,
              "data: {\"error\": \"\", \"code\": \"engine_error\", \"params\": {\"engine_error_message\": "
              "\"\"}}\n\n");
    EXPECT_EQ(listeners(), 0u);
    on_loop([&]() -> asio::awaitable<void> {
        engine->release_execution();
        co_return;
    }());
}

TEST_F(Stream, ClientLeavingCancelsTheRunButNotTheEngine) {
    go_online();
    on_loop([&]() -> asio::awaitable<void> {
        engine->hold_execution();
        co_return;
    }());
    {
        // A raw client is used because post would wait for the whole body. Reading just the header
        // leaves the stream open, and the end of this block closes the connection.
        net::test::Client client(server.port());
        client.send("POST", std::string(STREAM), JSON_BODY, R"({"text": "fox"})");
        boost::beast::http::response_parser<boost::beast::http::string_body> parser;
        boost::beast::http::read_header(client.socket(), client.buffer(), parser);
        EXPECT_EQ(parser.get().result_int(), 200u);
        // Both sides must be in the run before the client leaves, otherwise the test could pass
        // without cancelling anything.
        wait_until([&] { return engine->prompts().size() == 1 && comfy->waiting_runs() == 1; });
    }  // the client goes away mid-run
    wait_until([&] { return comfy->listener_count() == 0 && comfy->waiting_runs() == 0; });
    on_loop([&]() -> asio::awaitable<void> {
        engine->release_execution();
        co_return;
    }());
    // The engine still runs the graph to its end.
    const bool finished = on_loop([&]() -> asio::awaitable<bool> {
        // Up to 500 tries 10 ms apart, about five seconds; a history entry shows that the graph
        // completed.
        for (int i = 0; i < 500; ++i) {
            const Json h = co_await comfy->get_json("/history");
            if (h.is_object() && !h.get_object().empty()) co_return true;
            co_await net::sleep_for(10ms);
        }
        co_return false;
    }());
    EXPECT_TRUE(finished);
}

class StreamWithoutNode : public PromptRoutesTest {};

TEST_F(StreamWithoutNode, SendsOneFinalFrame) {
    go_online();
    script_texts(JsonArray{Json("Fox.")});
    // Without the streaming node the route falls back to TextGenerate, which gives no partials, so
    // the closing frame is the whole body.
    const Reply r = post(std::string(STREAM), parse(R"({"text": "fox", "mode": "translate"})"));
    EXPECT_EQ(
        r.body,
        "data: {\"done\": true, \"text\": \"Fox.\", \"model\": \"qwen3vl_4b_fp8_scaled.safetensors\"}\n\n");
    EXPECT_EQ(dumps(parse(last_graph()).at("3").at("class_type")), "\"TextGenerate\"");
}

}  // namespace
}  // namespace velmora::prompt::test
