#include "prompt/fixture.hpp"

#include "core/log.hpp"

#include <mutex>

namespace velmora::prompt::test {
namespace {

struct MixCase {
    std::string_view name;
    std::string prompt;
    StylePairs pairs;
    std::string result;
};

class Mix : public ::testing::TestWithParam<MixCase> {};

TEST_P(Mix, Blends) {
    EXPECT_EQ(_mix_style_prompt(GetParam().prompt, GetParam().pairs), GetParam().result);
}

// Weight 0.1 is dropped, 0.15 gives the subtle wording and 0.45 the full one. A phrase that
// contains the letters "style", even inside freestyle, gets no second "style" added. The repeat of
// Ink Wash is dropped regardless of case, and the remaining pair gets the full wording although
// neither 0.2 nor 0.3 reaches 0.45. With no active phrase the prompt comes back unchanged, newline
// and control character included.
INSTANTIATE_TEST_SUITE_P(
    Table, Mix,
    ::testing::Values(
        MixCase{"only_strong_counts",
                "a fox",
                {{"ink wash", 0.1}, {"watercolor.", 0.5}},
                "a fox, in watercolor style"},
        MixCase{"bound_015_subtle", "a fox", {{"ink wash", 0.15}}, "a fox, with subtle ink wash style"},
        MixCase{"bound_045_full", "a fox", {{"ink wash", 0.45}}, "a fox, in ink wash style"},
        MixCase{"names_style_full", "a fox", {{"art nouveau style", 0.5}}, "a fox, art nouveau style"},
        MixCase{"names_style_in_word", "a fox", {{"freestyle ink", 0.2}}, "a fox, subtle freestyle ink"},
        MixCase{"case_repeat_keeps_first",
                "a fox",
                {{"Ink Wash", 0.2}, {"ink wash", 0.6}, {"pastel", 0.3}},
                "a fox, in Ink Wash, pastel style"},
        MixCase{"blank_prompt", "  \n ", {{"pastel", 0.3}}, "pastel"},
        MixCase{
            "prompt_joined", "a fox\nin snow", {{"pastel", 0.3}}, "a fox, in snow, with subtle pastel style"},
        MixCase{"none_active_unchanged", "a fox\n\x01", {{"pastel", 0.1}, {"   ", 0.9}}, "a fox\n\x01"}),
    [](const auto& i) { return std::string(i.param.name); });

// Records the warnings of the "velmora" logger.
class Warnings : public LogHandler {
public:
    // A record may arrive from the loop thread while the test reads the list, so both methods
    // lock.
    void emit(const LogRecord& r) override {
        std::lock_guard hold(mutex);
        if (r.level == LogLevel::WARNING) lines.push_back(r.message);
    }
    std::vector<std::string> all() {
        std::lock_guard hold(mutex);
        return lines;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

class Style : public PromptTest {
protected:
    Style() {
        clear_style_cache();
        add_log_handler("velmora", warnings);
    }
    ~Style() override {
        remove_log_handler(warnings);
        clear_style_cache();
    }
    // Uploads the picture as the generate route does (while the engine is
    // there), then asks for its phrase.
    std::string describe(std::string bytes, std::string name = "ref.png",
                         const catalog::NameSet* types = nullptr) {
        return on_loop([&]() -> asio::awaitable<std::string> {
            std::string uploaded = name;
            if (comfy->online() && !bytes.empty() && !name.empty())
                uploaded = co_await comfy->upload_image(bytes, name, "velmora");
            co_return co_await _describe_style_ref(deps_, bytes, uploaded, types);
        }());
    }
    std::size_t runs() {
        return on_loop([&]() -> asio::awaitable<std::size_t> { co_return engine->prompts().size(); }());
    }
    std::shared_ptr<Warnings> warnings = std::make_shared<Warnings>();
    PromptDeps deps_ = deps();
};

TEST_F(Style, CleansCachesAndSparesTheEngine) {
    go_online();
    // Outer quotes, the line break and the final full stop are cleaned away.
    script_texts(JsonArray{Json("  \"'Ink wash,\nloose brush strokes.'\"  ")});
    EXPECT_EQ(describe("picture-a"), "Ink wash, loose brush strokes");
    EXPECT_EQ(dumps(parse(last_graph()).at("4").at("inputs")),
              R"({"clip": ["clip", 0], "prompt": "Describe only the artistic style in a short phrase.", )"
              R"("max_length": 48, "sampling_mode": "off", "image": ["2", 0], "system_prompt": ["3", 0]})");
    EXPECT_EQ(dumps(parse(last_graph()).at("2")),
              R"({"class_type": "LoadImage", "inputs": {"image": "velmora/ref.png"}})");
    // The same bytes under another name still find the phrase with the connection stopped, so the
    // cache goes by content and is consulted even when the engine is offline.
    on_loop(comfy->stop());
    EXPECT_EQ(describe("picture-a", "velmora/other.png"), "Ink wash, loose brush strokes");
    EXPECT_EQ(runs(), 1u);
}

TEST_F(Style, SkipsQuietly) {
    EXPECT_EQ(describe("picture-a"), "");  // engine offline
    go_online();
    // This set lacks TextGenerate, the node that writes the phrase, so the engine is not asked.
    const catalog::NameSet without{"PreviewAny"};
    EXPECT_EQ(describe("picture-a", "ref.png", &without), "");
    EXPECT_EQ(describe("", "ref.png"), "");
    EXPECT_EQ(describe("picture-a", ""), "");
    EXPECT_EQ(runs(), 0u);
    EXPECT_TRUE(warnings->all().empty());
}

TEST_F(Style, FailuresAreLoggedAndNotCached) {
    go_online();
    on_loop([&]() -> asio::awaitable<void> {
        engine->script().failure = standin::ExecutionFailure{"TextGenerate", "out of memory"};
        co_return;
    }());
    EXPECT_EQ(describe("picture-a"), "");
    EXPECT_EQ(warnings->all(), std::vector<std::string>{"Style ref caption skipped: out of memory"});
    on_loop([&]() -> asio::awaitable<void> {
        engine->script().failure.reset();
        // Texts are used in order: the run after the failure gets the empty one, the next gets
        // pastel. Three runs in total show that neither the failure nor the empty answer was
        // cached.
        engine->script().texts = JsonArray{Json(""), Json("pastel")};
        co_return;
    }());
    EXPECT_EQ(describe("picture-a"), "");  // an empty answer is not cached
    EXPECT_EQ(describe("picture-a"), "pastel");
    EXPECT_EQ(runs(), 3u);
}

TEST_F(Style, CutsLongPhrasesAtACommaWithin160) {
    go_online();
    const std::string a(150, 'a'), b(20, 'b'), c(170, 'c'), exact(160, 'e');
    // 150 + 2 + 20 is 172 characters, so the first is cut back to its comma at 150. The second has
    // no comma and is cut hard at 160; the third fits exactly.
    script_texts(JsonArray{Json(a + ", " + b), Json(c), Json(exact)});
    EXPECT_EQ(describe("p1"), a);
    EXPECT_EQ(describe("p2"), std::string(160, 'c'));
    EXPECT_EQ(describe("p3"), exact);
}

TEST_F(Style, EvictsTheLeastRecentlyUsed) {
    go_online();
    JsonArray texts;
    // One text for each expected run, 0 to 33, so a wrong hit or miss would shift the later
    // phrases.
    for (int i = 0; i <= 33; ++i) texts.emplace_back("phrase " + std::to_string(i));
    script_texts(texts);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(describe("pic" + std::to_string(i)), "phrase " + std::to_string(i));
    EXPECT_EQ(describe("pic0"), "phrase 0");  // a hit: pic1 is now the oldest
    // The 33rd picture exceeds the 32 entries kept and pushes out pic1.
    EXPECT_EQ(describe("pic32"), "phrase 32");
    EXPECT_EQ(runs(), 33u);
    EXPECT_EQ(describe("pic0"), "phrase 0");
    EXPECT_EQ(runs(), 33u);
    EXPECT_EQ(describe("pic1"), "phrase 33");  // dropped, asked again
    EXPECT_EQ(runs(), 34u);
}

}  // namespace
}  // namespace velmora::prompt::test
