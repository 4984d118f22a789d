// The prompt queue and history: what is sent, and how answers are read.
#include "comfy/client/fixture.hpp"

namespace velmora::comfy::test {
namespace {

// The two flags for queueing a prompt and the top-level keys that the sent body must then have, in
// order.
struct BodyCase {
    std::string_view name;
    bool front, preview;
    std::vector<std::string_view> keys;
};

class QueueBody : public EngineTest, public ::testing::WithParamInterface<BodyCase> {};

// Sends one prompt and inspects the body as the engine received it, so what is tested is the
// request and not the client's inner state.
TEST_P(QueueBody, CarriesTheClientIdAndTheAskedFlags) {
    ComfyClient& c = make_client();
    c.start();
    const std::string id = run(c.queue_prompt(txt2img(), GetParam().front, GetParam().preview));
    // The length of a UUID written as text: 32 hexadecimal digits and four hyphens.
    EXPECT_EQ(id.size(), 36u);
    const JsonObject& body = engine_.prompts().back().as_object();
    // Views into the keys of the recorded body, good for as long as that body is.
    std::vector<std::string_view> keys;
    for (const auto& [k, v] : body) keys.push_back(k);
    // Comparing the full list also proves that a flag which was not asked for leaves no key
    // behind, not even one set to false.
    EXPECT_EQ(keys, GetParam().keys);
    EXPECT_EQ(body.at("client_id"), Json(c.client_id()));
    EXPECT_EQ(body.at("prompt"), txt2img());
    if (GetParam().preview) {
        EXPECT_EQ(body.at("extra_data"), parse(R"({"preview_method": "auto"})"));
    }
    if (GetParam().front) {
        EXPECT_EQ(body.at("front"), Json(true));
    }
}

// With both flags set, "extra_data" comes before "front", and the comparison of keys depends on
// that order.
INSTANTIATE_TEST_SUITE_P(
    Client, QueueBody,
    ::testing::Values(BodyCase{"plain", false, false, {"prompt", "client_id"}},
                      BodyCase{"preview", false, true, {"prompt", "client_id", "extra_data"}},
                      BodyCase{"front", true, false, {"prompt", "client_id", "front"}},
                      BodyCase{"both", true, true, {"prompt", "client_id", "extra_data", "front"}}),
    [](const auto& i) { return std::string(i.param.name); });

// An engine answer and one of three outcomes. A prompt id means success, a message means a
// ComfyError, and with neither of them the answer is expected to fail as JSON.
struct AnswerCase {
    std::string_view name;
    int status;
    std::string body;
    std::string content_type;
    // The prompt id, or the ComfyError's message and details; a JsonError
    // when neither.
    std::optional<std::string> prompt_id = std::nullopt;
    std::optional<std::string> message = std::nullopt;
    // Null is a real expectation here: an answer without "node_errors" gives null details, while
    // an empty "node_errors" record gives an empty object.
    Json details = nullptr;
};

class QueueAnswer : public EngineTest, public ::testing::WithParamInterface<AnswerCase> {};

// The engine's answer is replaced before the prompt is sent, and the fields filled in by the case
// decide which outcome is checked.
TEST_P(QueueAnswer, IsReadAsTheEngineMeantIt) {
    const AnswerCase& a = GetParam();
    ComfyClient& c = make_client();
    c.start();
    engine_.set_answer("POST", "/prompt", {a.status, a.body, a.content_type});
    if (a.prompt_id) {
        EXPECT_EQ(run(c.queue_prompt(txt2img())), *a.prompt_id);
    } else if (a.message) {
        try {
            run(c.queue_prompt(txt2img()));
            FAIL() << "no ComfyError";
        } catch (const ComfyError& e) {
            // Message and details are checked together, because the details carry the errors of
            // single nodes that the message does not mention.
            EXPECT_EQ(e.message(), *a.message);
            EXPECT_EQ(e.details(), a.details);
        }
    } else {
        EXPECT_THROW(run(c.queue_prompt(txt2img())), JsonError);
    }
}

// The message comes from the error record, then from an error given as plain text, and otherwise
// reads "HTTP 400". A 200 without an id is an error too, with the body in compact form as its
// message. The content type does not matter on success. An empty failure body still gives "HTTP
// 500", but an HTML page gives a JsonError.
INSTANTIATE_TEST_SUITE_P(
    Client, QueueAnswer,
    ::testing::Values(
        AnswerCase{"accepted", 200, R"({"prompt_id": "abc", "number": 1, "node_errors": {}})",
                   "application/json", "abc"},
        AnswerCase{"accepted_whatever_the_type", 200, R"({"prompt_id": "abc"})", "text/plain", "abc"},
        AnswerCase{"ok_without_id", 200, R"({"number": 1})", "application/json", std::nullopt,
                   R"({"number":1})"},
        AnswerCase{
            "rejected_with_message", 400,
            R"({"error": {"type": "prompt_outputs_failed_validation", "message": "Prompt outputs failed validation"},)"
            R"( "node_errors": {"3": {"errors": []}}})",
            "application/json", std::nullopt, "Prompt outputs failed validation",
            parse(R"({"3": {"errors": []}})")},
        AnswerCase{"error_record_without_message", 400, R"({"error": {"type": "x"}, "node_errors": {}})",
                   "application/json", std::nullopt, "HTTP 400", JsonObject{}},
        AnswerCase{"error_without_node_errors", 400, R"({"error": {"type": "x"}})", "application/json",
                   std::nullopt, "HTTP 400"},
        AnswerCase{"error_text", 400, R"({"error": "Prompt too large"})", "application/json", std::nullopt,
                   "Prompt too large"},
        AnswerCase{"empty_failure", 500, "", "application/json", std::nullopt, "HTTP 500"},
        AnswerCase{"html_failure", 502, "<html>Bad gateway</html>", "text/html"}),
    [](const auto& i) { return std::string(i.param.name); });

using Queue = EngineTest;

// These calls are fire and forget: the 500 answer to an interrupt must not throw, or the calls
// after it would not be reached.
TEST_F(Queue, ControlBodiesAndFailureStatusesAreIgnored) {
    ComfyClient& c = make_client();
    c.start();
    engine_.set_answer("POST", "/interrupt", {500, "oops", "text/plain"});
    run(c.interrupt());
    // An empty id means the same as no id and sends an empty object, not an empty "prompt_id".
    run(c.interrupt(std::string()));
    run(c.interrupt(std::string("p1")));
    run(c.delete_from_queue({"a", "b"}));
    // An empty list is still sent, as a request that deletes nothing.
    run(c.delete_from_queue({}));
    run(c.free_memory());
    std::vector<std::string> bodies;
    // Keeps the POST calls alone, since a started client also makes requests of its own that would
    // otherwise mix in.
    for (const auto& call : engine_.calls())
        if (call.method == "POST") bodies.push_back(call.method + " " + call.target + " " + call.body);
    EXPECT_EQ(bodies,
              (std::vector<std::string>{
                  "POST /interrupt {}", "POST /interrupt {}", R"(POST /interrupt {"prompt_id": "p1"})",
                  R"(POST /queue {"delete": ["a", "b"]})", R"(POST /queue {"delete": []})",
                  R"(POST /free {"unload_models": true, "free_memory": true})"}));
}

// From this answer "a" comes from the running list, and "b" and "c" from the pending one. The
// entry with an empty id, the one without an id, the numeric id 9 and the bare text "d" are
// skipped without an error.
TEST_F(Queue, ActivePromptIdsTakesTheWellFormedEntries) {
    ComfyClient& c = make_client();
    c.start();
    engine_.set_answer("GET", "/queue",
                       {200, R"({"queue_running": [[5, "a", {}]], "queue_pending": [[6, "b"], [7, ""], [8],)"
                             R"( {"prompt_id": "c"}, {"prompt_id": 9}, "d"]})"});
    EXPECT_EQ(run(c.active_prompt_ids()), (std::set<std::string>{"a", "b", "c"}));
    // A list in place of the record, and below it a record without either queue, both count as
    // nothing active.
    engine_.set_answer("GET", "/queue", {200, "[1, 2]"});
    EXPECT_TRUE(run(c.active_prompt_ids()).empty());
    engine_.set_answer("GET", "/queue", {200, "{}"});
    EXPECT_TRUE(run(c.active_prompt_ids()).empty());
    // An error status throws even though its body would read as an empty queue, so callers can
    // tell a refusal from an idle engine.
    engine_.set_answer("GET", "/queue", {503, "{}"});
    try {
        run(c.active_prompt_ids());
        FAIL();
    } catch (const ComfyError& e) {
        EXPECT_EQ(e.message(), "GET /queue -> HTTP 503");
    }
}

TEST_F(Queue, ActivePromptIdsListsRunningAndPendingPrompts) {
    ComfyClient& c = online_client();
    // Held before the first prompt is queued, so that neither prompt can finish and leave the
    // queue while it is being read.
    engine_.hold_execution();
    const std::string first = run(c.queue_prompt(txt2img()));
    const std::string second = run(c.queue_prompt(txt2img()));
    EXPECT_EQ(run(c.active_prompt_ids()), (std::set<std::string>{first, second}));
    run(c.delete_from_queue({second}));
    // Waits until the first prompt has started, so that the next answer has to find it among the
    // running prompts with the pending one deleted.
    run(log_.wait_for([&] { return log_.count("execution_start") == 1; }));
    EXPECT_EQ(run(c.active_prompt_ids()), (std::set<std::string>{first}));
    // Lets the held prompt go on before the fixture stops the client and the engine.
    engine_.release_execution();
}

// The answer is keyed by prompt id, and what is returned is the record inside it. An id the engine
// does not know and an id with an empty record look the same to the caller.
TEST_F(Queue, HistoryReturnsThePromptsEntryOrAnEmptyRecord) {
    ComfyClient& c = make_client();
    c.start();
    engine_.set_answer("GET", "/history/x", {200, "{}"});
    EXPECT_EQ(run(c.history("x")), JsonObject{});
    engine_.set_answer("GET", "/history/x", {200, R"({"x": {}})"});
    EXPECT_EQ(run(c.history("x")), JsonObject{});
    engine_.set_answer("GET", "/history/x", {200, R"({"x": {"outputs": {"9": {}}}})"});
    EXPECT_EQ(run(c.history("x")), parse(R"({"outputs": {"9": {}}})").as_object());
}

// An id containing "/" or "?" would otherwise change the path or start a query. "a/b c" has to
// arrive as "a%2Fb%20c".
TEST_F(Queue, IdsArePercentEncodedIntoPaths) {
    ComfyClient& c = online_client();
    // Neither names anything the engine has: the encoded "/" keeps the id one
    // segment, so the engine has no history of it.
    EXPECT_EQ(run(c.history("../queue?x")), JsonObject{});
    run(c.models("a/b c"));
    EXPECT_EQ(targets_of("/history/"), std::vector<std::string>{"/history/..%2Fqueue%3Fx"});
    EXPECT_EQ(targets_of("/models/"), std::vector<std::string>{"/models/a%2Fb%20c"});
}

// The engine has no such file and the call throws, but the request it made can still be checked.
TEST_F(Queue, ViewAsksForTheTopOfTheOutputFolderByDefault) {
    ComfyClient& c = make_client();
    c.start();
    EXPECT_THROW(run(c.view("a b.png")), ComfyError);
    // The socket's own start-up calls may land in between, so look for it.
    const auto& calls = engine_.calls();
    // The empty subfolder is sent as an empty parameter instead of being left out, and the type
    // falls back to "output".
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& call) {
        return call.target == "/view?filename=a%20b.png&subfolder=&type=output";
    }));
    try {
        run(c.view("missing.png", "sub", "temp"));
    } catch (const ComfyError& e) {
        // The message names the path without its query, unlike the target recorded by the engine.
        EXPECT_EQ(e.message(), "GET /view -> HTTP 404");
    }
}

}  // namespace
}  // namespace velmora::comfy::test
