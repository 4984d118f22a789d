// run: a prompt to its verdict and history entry; first_image.
#include "comfy/client/fixture.hpp"

#include "support/engine_standin/png.hpp"

namespace velmora::comfy::test {
namespace {

using RunPrompt = EngineTest;

// The failure of a run whose event socket was lost.
void expect_disconnected(const std::exception_ptr& failure) {
    // ASSERT_TRUE returns from this helper only, so the calling test goes on to its other checks.
    // The stop is needed here because rethrowing a null exception_ptr is undefined.
    ASSERT_TRUE(failure);
    try {
        // Rethrowing is the only way to look inside an exception_ptr. An exception that is not a
        // ComfyError passes the catch below and fails the test that called.
        std::rethrow_exception(failure);
    } catch (const ComfyError& e) {
        EXPECT_EQ(e.message(), "ComfyUI disconnected");
    }
}

// A run for a task of its own (its arguments live in its frame).
asio::awaitable<void> run_prompt(ComfyClient& c, Json prompt) {
    // The history entry is dropped. What counts for whoever joins the task is whether this returns
    // or throws.
    co_await c.run(std::move(prompt));
}

TEST_F(RunPrompt, ReturnsTheHistoryEntryAndItsFirstImage) {
    ComfyClient& c = online_client();
    const JsonObject entry = run(c.run(txt2img(64, 48, 7)));
    EXPECT_EQ(entry.at("status").at("status_str"), Json("success"));
    const auto image = run(c.first_image(entry));
    ASSERT_TRUE(image);
    EXPECT_EQ(standin::png_size(*image), (std::pair<std::uint32_t, std::uint32_t>{64, 48}));
    // In a PNG the chunk type stands directly before the chunk's data, and a tEXt chunk's data
    // begins with its keyword. Finding "tEXtprompt" in the raw bytes therefore shows a text chunk
    // whose keyword starts with "prompt".
    EXPECT_NE(image->find("tEXtprompt"), std::string::npos);
    // A finished run must take its waiter away again. The tests below check this same count after
    // failures, time-outs and cancellation.
    EXPECT_EQ(c.waiting_runs(), 0u);

    // The same seed renders the same picture.
    const JsonObject again = run(c.run(txt2img(64, 48, 7)));
    EXPECT_EQ(run(c.first_image(again)), image);
}

// One way for a run to fail: either the engine is scripted to fail, or the test interrupts the
// prompt. In both cases `message` is the exact text that the ComfyError must carry.
struct FailureCase {
    std::string_view name;
    std::optional<standin::ExecutionFailure> failure;
    bool interrupt;
    std::string_view message;
};

class RunFailure : public EngineTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunFailure, RaisesComfyError) {
    ComfyClient& c = online_client();
    engine_.script().failure = GetParam().failure;
    if (GetParam().interrupt) {
        // Held, the prompt cannot finish successfully before the interrupt reaches the engine. The
        // listener sends it on "execution_start", when there is surely something running to
        // interrupt.
        engine_.hold_execution();
        c.add_listener([&](const std::optional<std::string>& event, const Json&) -> asio::awaitable<void> {
            if (event == "execution_start") co_await c.interrupt();
        });
    }
    try {
        run(c.run(txt2img()));
        // FAIL returns from the test at once, so the waiter count at the end is checked only when
        // an error was raised.
        FAIL() << "no ComfyError";
    } catch (const ComfyError& e) {
        EXPECT_EQ(e.message(), GetParam().message);
        EXPECT_TRUE(e.details().is_null());
    }
    EXPECT_EQ(c.waiting_runs(), 0u);
}

// An engine message reaches the caller word for word. An empty one is replaced by "execution
// error", and an interrupt has a text of its own. The last argument turns `name` into the test's
// suffix, so the names must differ.
INSTANTIATE_TEST_SUITE_P(
    Client, RunFailure,
    ::testing::Values(FailureCase{"with_message",
                                  standin::ExecutionFailure{"KSampler", "CUDA out of memory",
                                                            "OutOfMemoryError"},
                                  false, "CUDA out of memory"},
                      FailureCase{"without_message", standin::ExecutionFailure{"8", "", "RuntimeError"},
                                  false, "execution error"},
                      FailureCase{"interrupted", std::nullopt, true, "execution interrupted"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(RunPrompt, VerdictBeforeTheQueueAnswerIsKept) {
    ComfyClient& c = online_client();
    // A prompt the engine has cached ends before POST /prompt is answered:
    // the answer is held until the client has handled the verdict.
    engine_.script().all_cached = true;
    // Set before the run starts, so that the answer cannot slip out ahead of the verdict.
    engine_.hold_prompt_answers();
    c.add_listener([&](const std::optional<std::string>& event, const Json&) -> asio::awaitable<void> {
        if (event == "execution_success") engine_.release_prompt_answers();
        co_return;
    });
    // The order forced here is: verdict on the socket, listener releases the answer, POST returns
    // the prompt's id. The run learns its id only after its verdict has passed, so the client must
    // have kept that verdict. Had it been dropped, no second one would come and the 10 s limit
    // would end the run with an error.
    const JsonObject entry = run(c.run(txt2img(), 10s));
    EXPECT_EQ(entry.at("status").at("completed"), Json(true));
    EXPECT_EQ(c.waiting_runs(), 0u);
}

TEST_F(RunPrompt, TimeOutIsTheLoopsOwnAndLeavesThePromptQueued) {
    ComfyClient& c = online_client();
    engine_.hold_execution();
    // Execution is held, so no verdict can arrive within the 200 ms. The error is the network
    // layer's TimeoutError, which lets a caller tell its own limit from a failure of the engine.
    EXPECT_THROW(run(c.run(txt2img(), 200ms)), net::TimeoutError);
    EXPECT_EQ(c.waiting_runs(), 0u);
    const auto active = run(c.active_prompt_ids());
    // Giving up does not take the prompt back: the engine still lists it as active. A caller that
    // wants it gone has to ask for that separately.
    ASSERT_EQ(active.size(), 1u);
    // Its verdict reaches the listeners only.
    engine_.release_execution();
    // Waiting until the listener has seen the verdict makes the next check meaningful: by then the
    // client has handled an event for a prompt that nobody waits for.
    run(log_.wait_for([&] { return log_.count("execution_success") == 1; }));
    EXPECT_EQ(c.waiting_runs(), 0u);
}

TEST_F(RunPrompt, LostSocketFailsTheWaitingRun) {
    ComfyClient& c = online_client();
    engine_.hold_execution();
    std::exception_ptr failure;
    // The lambda is a coroutine that captures by reference. Its closure is a temporary that lives
    // until this full expression ends, and run() returns only when the coroutine is done, so the
    // captures stay valid throughout.
    run([&]() -> asio::awaitable<void> {
        net::Task waiting = net::Task::spawn(io_.get_executor(), run_prompt(c, txt2img()));
        co_await log_.wait_for([&] { return log_.count("execution_start") == 1; });
        // The queue answer, which registers the waiter, may come after the
        // start event on a loaded machine.
        for (int i = 0; i < 500 && c.waiting_runs() == 0; ++i) co_await net::sleep_for(10ms);
        // EXPECT is used inside coroutines because the ASSERT macros contain a plain `return`,
        // which a coroutine does not allow.
        EXPECT_EQ(c.waiting_runs(), 1u);
        // Dropped only now that the waiter exists. The loss before the prompt is answered is the
        // case of the next test.
        co_await engine_.drop_sockets();
        try {
            co_await waiting.join();
        } catch (...) {
            // Kept and carried out of the coroutine, so that it can be judged after run() has
            // returned. It stays null if the run ended without an error, and expect_disconnected
            // then fails.
            failure = std::current_exception();
        }
    }());
    expect_disconnected(failure);
    EXPECT_EQ(c.waiting_runs(), 0u);
    engine_.release_execution();
}

TEST_F(RunPrompt, SocketLostWhileThePromptIsQueuedFailsTheRun) {
    ComfyClient& c = online_client();
    engine_.hold_execution();
    engine_.hold_prompt_answers();
    std::exception_ptr failure;
    run([&]() -> asio::awaitable<void> {
        net::Task waiting = net::Task::spawn(io_.get_executor(), run_prompt(c, txt2img()));
        // The prompt has to be at the engine before the socket is dropped, or the loss would
        // precede the request. The loop gives up after 500 x 10 ms, about 5 s.
        for (int i = 0; i < 500 && engine_.prompts().empty(); ++i) co_await net::sleep_for(10ms);
        // The socket goes and comes back before the prompt's answer does.
        co_await engine_.drop_sockets();
        // First wait for the loss to be noticed, then for the new connection. Testing only for
        // online could succeed at once on the old state and release the answer too early.
        for (int i = 0; i < 500 && c.online(); ++i) co_await net::sleep_for(10ms);
        for (int i = 0; i < 500 && !c.online(); ++i) co_await net::sleep_for(10ms);
        engine_.release_prompt_answers();
        // Without the loss noticed, the run would wait for events that never come.
        try {
            // The limit turns a run that never ends into an exception, so the test fails instead
            // of hanging.
            co_await net::with_timeout(waiting.join(), 10s);
        } catch (...) {
            failure = std::current_exception();
        }
        // Matters when the limit above struck: the run would still be waiting then and must not
        // outlive this coroutine.
        waiting.cancel();
    }());
    expect_disconnected(failure);
    EXPECT_EQ(c.waiting_runs(), 0u);
    engine_.release_execution();
}

TEST_F(RunPrompt, CancelledRunLeavesNoWaiter) {
    ComfyClient& c = online_client();
    engine_.hold_execution();
    run([&]() -> asio::awaitable<void> {
        net::Task waiting = net::Task::spawn(io_.get_executor(), run_prompt(c, txt2img()));
        co_await log_.wait_for([&] { return log_.count("execution_start") == 1; });
        waiting.cancel();
        try {
            // How the join of a cancelled task ends is left open here, so whatever it throws is
            // swallowed. The task's cancelled() state is what is checked.
            co_await waiting.join();
        } catch (...) {
        }
        EXPECT_TRUE(waiting.cancelled());
    }());
    EXPECT_EQ(c.waiting_runs(), 0u);
    engine_.release_execution();
}

class History : public EngineTest {
protected:
    // Holds the prompt until its id is known, then answers its history with
    // {id: entry} and lets it finish.
    void answer_history(ComfyClient& c, std::string entry) {
        // Holding the prompt is what gives the listener time: the history address contains the
        // prompt's id, which is not known before the engine has started it.
        engine_.hold_execution();
        // `entry` is captured by value because the listener is called long after answer_history
        // has returned.
        c.add_listener([this, entry](const std::optional<std::string>& event,
                                     const Json& data) -> asio::awaitable<void> {
            if (event != "execution_start") co_return;
            const std::string pid(data.at("prompt_id").as_string());
            pid_ = pid;
            // For the id "p" and the entry {"outputs": {}} the body becomes {"p": {"outputs":
            // {}}}. The answer must be in place before execution is released, or the client could
            // read the engine's own history first.
            engine_.set_answer("GET", "/history/" + pid, {200, "{\"" + pid + "\": " + entry + "}"});
            engine_.release_execution();
        });
    }
    // Empty until "execution_start" has been heard, so read it only after the run has returned.
    std::string pid_;
};

TEST_F(History, EntryWithoutStatusIsPolledTwentyFiveTimesThenReturned) {
    ComfyClient& c = online_client();
    answer_history(c, R"({"outputs": {}})");
    const JsonObject entry = run(c.run(txt2img()));
    EXPECT_EQ(entry, parse(R"({"outputs": {}})").as_object());
    // One first read plus 25 polls. An entry that never gains a status is still returned as it is,
    // not turned into an error.
    EXPECT_EQ(engine_.count_calls("GET", "/history/" + pid_), 26u);
}

TEST_F(History, CompletedFalseCountsAsDone) {
    ComfyClient& c = online_client();
    answer_history(c, R"({"status": {"completed": false}})");
    run(c.run(txt2img()));
    // A single read shows that the presence of the status ends the polling, whatever its
    // "completed" says. The run does not throw either.
    EXPECT_EQ(engine_.count_calls("GET", "/history/" + pid_), 1u);
}

TEST_F(RunPrompt, FirstImageTakesTheFirstOutputThatListsAny) {
    ComfyClient& c = online_client();
    run(c.upload_image("first", "a.png", "t"));
    run(c.upload_image("second", "b.png", "t"));
    // Output "1" lists no images and is passed over. In output "2" the first entry is b.png, whose
    // content is "second", although a.png was uploaded earlier and sorts first: the order of the
    // list decides.
    const JsonObject hist = parse(R"({"outputs": {
        "1": {"images": []},
        "2": {"images": [{"filename": "b.png", "subfolder": "t", "type": "input"},
                         {"filename": "a.png", "subfolder": "t", "type": "input"}]}}})")
                                .as_object();
    EXPECT_EQ(run(c.first_image(hist)), "second");
    const std::size_t views = targets_of("/view").size();
    // An entry without outputs gives no image, and the unchanged number of /view requests shows
    // that the engine was not asked.
    EXPECT_EQ(run(c.first_image(JsonObject{})), std::nullopt);
    EXPECT_EQ(targets_of("/view").size(), views);
    // An image entry with no file name is an error and does not count as "no image".
    EXPECT_THROW(
        run(c.first_image(parse(R"({"outputs": {"1": {"images": [{"type": "output"}]}}})").as_object())),
        std::invalid_argument);
}

}  // namespace
}  // namespace velmora::comfy::test
