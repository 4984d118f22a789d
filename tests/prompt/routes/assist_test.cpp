#include "prompt/routes/fixture.hpp"
#include "prompt/text_graph.hpp"

namespace velmora::prompt::test {
namespace {

struct RefusalCase {
    std::string_view name;
    std::string body;
    int status;
    std::string detail;
};

// Offline engine: the text and mode checks come before readiness.
class AssistRefusal : public PromptRoutesTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AssistRefusal, RefusesInOrder) {
    const auto& c = GetParam();
    // The streaming route has to refuse with the same status and JSON body, so before any stream
    // begins.
    for (const char* path : {"/api/prompt/assist", "/api/prompt/assist/stream"}) {
        const Reply r = post(path, parse(c.body));
        EXPECT_EQ(r.status, c.status) << path;
        EXPECT_EQ(parse(r.body).at("detail"), Json(c.detail)) << path;
    }
}

// The order shows where two things are wrong at once: false text with a bad mode gets the text
// message. The number 5 passes as text and gets as far as readiness. Blanks around a mode are
// dropped, so " translate " is known, but letter case counts and "Enhance" is not.
INSTANTIATE_TEST_SUITE_P(
    Checks, AssistRefusal,
    ::testing::Values(
        RefusalCase{"missing_text", R"({})", 422, "Введите текст промпта"},
        RefusalCase{"blank_lines", R"({"text": " \n\t\n  "})", 422, "Введите текст промпта"},
        RefusalCase{"false_text", R"({"text": false, "mode": "bad"})", 422, "Введите текст промпта"},
        RefusalCase{"mode_case", R"({"text": "a", "mode": "Enhance"})", 422, "Неизвестный режим"},
        RefusalCase{"mode_other", R"({"text": "a", "mode": "describe"})", 422, "Неизвестный режим"},
        RefusalCase{"offline", R"({"text": "a", "mode": " translate "})", 503,
                    "Движок генерации не подключён"},
        RefusalCase{"number_text_offline", R"({"text": 5})", 503, "Движок генерации не подключён"}),
    [](const auto& i) { return std::string(i.param.name); });

class Assist : public PromptRoutesTest {};

TEST_F(Assist, TranslateSendsTheFixedGraph) {
    go_online();
    // Both the outer blanks and the pair of quotes must be gone from the reply.
    script_texts(JsonArray{Json("  \"A red fox\"  ")});
    // Each line is trimmed and the blank one dropped, which leaves two lines in the graph. The
    // template and the sampling flag are sent to show that this mode ignores both.
    const Reply r = post(
        "/api/prompt/assist",
        parse(
            R"({"text": "  рыжая лиса \n\n  в лесу ", "mode": "translate", "template": "x", "sampling": true})"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"text":"A red fox","model":"qwen3vl_4b_fp8_scaled.safetensors"})");
    JsonObject expected;
    expected["clip"] = parse(
        R"({"class_type": "CLIPLoader", "inputs": {"clip_name": "qwen3vl_4b_fp8_scaled.safetensors", "type": "krea2", "device": "default"}})");
    // The instruction sits in a node of its own, and node 3 takes it through the link ["2", 0].
    expected["2"] = JsonObject{{"class_type", "PrimitiveStringMultiline"},
                               {"inputs", JsonObject{{"value", _TRANSLATE_PROMPT_TEMPLATE}}}};
    expected["3"] = parse(
        R"({"class_type": "TextGenerate", "inputs": {"clip": ["clip", 0], "prompt": "рыжая лиса\nв лесу", "max_length": 220, "system_prompt": ["2", 0], "sampling_mode": "off"}})");
    expected["4"] = parse(R"({"class_type": "PreviewAny", "inputs": {"source": ["3", 0]}})");
    EXPECT_EQ(last_graph(), dumps(expected));
}

TEST_F(Assist, EnhanceSamplesWithAFreshSeedEachTime) {
    go_online();
    std::set<std::int64_t> seeds;
    for (int i = 0; i < 3; ++i) {
        // Neither mode nor sampling is given, so this also fixes the defaults: enhance, with
        // sampling on.
        const Reply r = post("/api/prompt/assist", parse(R"({"text": "fox", "template": "  my rule  "})"));
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, R"({"text":"stand-in text","model":"qwen3vl_4b_fp8_scaled.safetensors"})");
        JsonObject g = parse(last_graph()).as_object();
        JsonObject& in = g.at("3").at("inputs").as_object();
        const std::int64_t seed = in.at("sampling_mode.seed").as_int64();
        // The seed must be a positive number that fits 31 bits, so 0 is not allowed.
        EXPECT_GE(seed, 1);
        EXPECT_LE(seed, 2147483647);
        seeds.insert(seed);
        // The seed has been checked by now. Setting it to 0 lets the rest of the node be compared
        // with a fixed text.
        in["sampling_mode.seed"] = 0;
        EXPECT_EQ(dumps(g.at("2")),
                  R"({"class_type": "PrimitiveStringMultiline", "inputs": {"value": "my rule"}})");
        EXPECT_EQ(
            dumps(g.at("3")),
            R"({"class_type": "TextGenerate", "inputs": {"clip": ["clip", 0], "prompt": "fox", "max_length": 320, )"
            R"("system_prompt": ["2", 0], "sampling_mode": "on", "sampling_mode.temperature": 0.7, )"
            R"("sampling_mode.top_k": 50, "sampling_mode.top_p": 0.92, "sampling_mode.min_p": 0.05, )"
            R"("sampling_mode.repetition_penalty": 1.06, "sampling_mode.presence_penalty": 0.0, "sampling_mode.seed": 0}})");
    }
    // Two different seeds out of three are enough, so one chance repeat does not fail the test,
    // while a constant seed does.
    EXPECT_GE(seeds.size(), 2u);
}

TEST_F(Assist, NullSamplingAndBlankTemplateDecodeTheBuiltInInstruction) {
    go_online();
    // An explicit null turns sampling off, unlike the missing key in the test above. A template of
    // blanks counts as none and gives way to the built-in one.
    ASSERT_EQ(
        post("/api/prompt/assist", parse(R"({"text": "fox", "template": "   ", "sampling": null})")).status,
        200);
    const JsonObject g = parse(last_graph()).as_object();
    EXPECT_EQ(g.at("2").at("inputs").at("value").as_string(), _ENHANCE_TATTOO_TEMPLATE);
    EXPECT_EQ(dumps(g.at("3").at("inputs")), R"({"clip": ["clip", 0], "prompt": "fox", "max_length": 320, )"
                                             R"("system_prompt": ["2", 0], "sampling_mode": "off"})");
}

TEST_F(Assist, EmptyAnswerIsAServerError) {
    go_online();
    // Inside the quotes there are only blanks, so cleaning leaves nothing. The run itself
    // succeeds, and the empty text is what makes it an error.
    script_texts(JsonArray{Json("  \"  \"  ")});
    const Reply r = post("/api/prompt/assist", parse(R"({"text": "fox"})"));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"detail":"Модель не вернула текст","code":"no_text_answer","params":{}})");
}

TEST_F(Assist, FailedRunIsAnEngineError) {
    go_online();
    on_loop([&]() -> asio::awaitable<void> {
        // The engine's message reaches the caller word for word, as a 502 without the code and
        // params that the assistant's own errors carry.
        engine->script().failure = standin::ExecutionFailure{"TextGenerate", "CUDA out of memory"};
        co_return;
    }());
    const Reply r = post("/api/prompt/assist", parse(R"({"text": "fox"})"));
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, R"({"detail":"CUDA out of memory"})");
}

class AssistGguf : public PromptRoutesTest {
protected:
    // The upper-case ending checks that the file type is recognised in any letter case.
    AssistGguf() : PromptRoutesTest(text_script(JsonArray{Json("QWEN3VL_4B-Q4.GGUF")})) {}
};

TEST_F(AssistGguf, QuantisedEncoderLoadsWithoutDevice) {
    go_online();
    const Reply r = post("/api/prompt/assist", parse(R"({"text": "fox", "mode": "translate"})"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"text":"stand-in text","model":"QWEN3VL_4B-Q4.GGUF"})");
    // This loader gets no "device" input, while the type stays the same as for the other encoders.
    EXPECT_EQ(
        dumps(parse(last_graph()).at("clip")),
        R"({"class_type": "CLIPLoaderGGUF", "inputs": {"clip_name": "QWEN3VL_4B-Q4.GGUF", "type": "krea2"}})");
}

struct AnswerCase {
    std::string_view name;
    // JSON for the "outputs" value of a history; the text null fits as well.
    std::string outputs;
    std::string answer;
};

class AnswerReading : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerReading, Cleans) {
    const JsonObject hist = parse(R"({"outputs": )" + GetParam().outputs + "}").as_object();
    // The first text of the first output that has one is taken. In first_of_several node 1 has no
    // text and node 4 an empty list, so "one" from node 5 wins. With no text at all the answer is
    // empty, not an error.
    EXPECT_EQ(read_answer(hist), GetParam().answer);
}

// A fence is removed only when it opens the answer, along with a word such as "text" after it.
// Then one pair of double quotes comes off, then one pair of single quotes. So "'A fox'" loses
// both, but '"A fox"' loses just the single pair, as the step for double quotes is already past.
// In the spaced case blanks separate the two pairs, so the inner quotes are not at the ends and
// stay; the blanks are trimmed last.
INSTANTIATE_TEST_SUITE_P(
    Texts, AnswerReading,
    ::testing::Values(
        AnswerCase{"fence", R"({"4": {"text": ["```text\nA fox\nin snow\n```"]}})", "A fox\nin snow"},
        AnswerCase{"fence_no_word", R"({"4": {"text": ["  ```\n\"A fox\"\n```  "]}})", "A fox"},
        AnswerCase{"late_fence_kept", R"({"4": {"text": ["A fox\n```x```"]}})", "A fox\n```x```"},
        AnswerCase{"double_around_single", R"({"4": {"text": ["\"'A fox'\""]}})", "A fox"},
        AnswerCase{"single_around_double", R"({"4": {"text": ["'\"A fox\"'"]}})", "\"A fox\""},
        AnswerCase{"spaced_quote_stays", R"({"4": {"text": ["\" 'A fox' \""]}})", "'A fox'"},
        AnswerCase{
            "first_of_several",
            R"({"1": {"images": []}, "4": {"text": []}, "5": {"text": ["one", "two"]}, "6": {"text": ["three"]}})",
            "one"},
        AnswerCase{"no_text_output", R"({"4": {"images": []}})", ""},
        AnswerCase{"no_outputs", R"(null)", ""}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::prompt::test
