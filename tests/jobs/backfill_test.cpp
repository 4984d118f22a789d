/*
 * Runs the backfill that records on stored generations whether they used a mask, and checks the
 * stored flag and the events sent. Each test stores generations with a graph, uploads the pictures
 * some of them load, runs the backfill once and reads the library again. The outcome depends on
 * the graph and, for masked ones, on whether the picture can still be fetched.
 */
#include "jobs/backfill.hpp"

#include "image/compose_input.hpp"
#include "jobs/fixture.hpp"
#include "jobs/pictures.hpp"

namespace velmora::jobs::test {
namespace {

using image::_compose_input;

// A stored graph loading `image`, masked by a node class or an id.
std::string graph_text(const std::string& image, bool masked, bool by_id = false) {
    JsonObject g;
    g["plain"] = JsonObject{{"class_type", "LoadImage"}, {"inputs", JsonObject{{"image", "velmora/plain.png"}}}};
    // The " [input]" suffix is not part of the uploaded name, so it must be removed before the
    // picture is fetched.
    g["canvas"] = JsonObject{{"class_type", "LoadImage"}, {"inputs", JsonObject{{"image", image + " [input]"}}}};
    // With `by_id` the class says nothing of a mask and only the node's id gives it away.
    if (masked) g[by_id ? "encode_velmora_mask" : "m"] = JsonObject{{"class_type", by_id ? "Custom" : "SetLatentNoiseMask"}};
    return dumps(g);
}

class BackfillTest : public JobsTest {
protected:
    // `api_prompt` is stored as the graph it parses to, or as text when it is no JSON.
    std::string add_generation(const std::string& api_prompt) {
        Json stored;
        try {
            stored = parse(api_prompt);
        } catch (const JsonError&) {
            stored = api_prompt;
        }
        return std::string(library_->add(rgb(8, 8), "generation", JsonObject{{"api_prompt", stored}}).at("id").as_string());
    }
    void upload(const std::string& name, const std::string& data) {
        run(client_->upload_image(data, name));
    }
    BackfillDeps deps() {
        return BackfillDeps{*client_, *library_, recorder(), 2, 1ms};
    }
};

TEST_F(BackfillTest, MarksEveryGenerationAndReadsMasksBack) {
    upload("plain.png", rgb(8, 8));
    upload("masked.png", _compose_input(rgb(8, 8), grey(8, 8, 255)));
    const std::string masked = add_generation(graph_text("velmora/masked.png", true));
    const std::string by_id = add_generation(graph_text("velmora/masked.png", true, true));
    const std::string plain = add_generation(graph_text("velmora/plain.png", false));
    const std::string unreadable = add_generation("{not json");
    // This picture was never uploaded. The graph speaks of a mask that cannot be read back, so the
    // flag stays absent instead of becoming false.
    const std::string lost = add_generation(graph_text("velmora/gone.png", true));
    run(_backfill_masks(deps()));
    // Only the two masked generations are announced; storing false sends no event.
    EXPECT_EQ(count_events("item_updated"), 2u);
    const auto params = [&](const std::string& id) { return library_->get(id)->at("params").as_object(); };
    EXPECT_EQ(params(masked).at("masked"), true);
    EXPECT_EQ(params(by_id).at("masked"), true);
    EXPECT_EQ(params(plain).at("masked"), false);
    EXPECT_EQ(params(unreadable).at("masked"), false);
    EXPECT_FALSE(params(lost).contains("masked"));
}

TEST_F(BackfillTest, OfflineOnlyUnmaskedGraphsAreMarked) {
    const std::string masked = add_generation(graph_text("velmora/masked.png", true));
    const std::string plain = add_generation(graph_text("velmora/plain.png", false));
    // The lambda holds `this` for its coroutine and lives until the end of the statement, so the
    // coroutine has to finish within run.
    run([this]() -> asio::awaitable<void> { co_await client_->stop(); }());
    run(_backfill_masks(deps()));
    // Without the client the mask cannot be fetched, so this one stays undecided, while the plain
    // graph needs no picture.
    EXPECT_FALSE(library_->get(masked)->at("params").as_object().contains("masked"));
    EXPECT_EQ(library_->get(plain)->at("params").at("masked"), false);
    EXPECT_EQ(count_events("item_updated"), 0u);
}

}  // namespace
}  // namespace velmora::jobs::test
