// Operations from many threads at once: no change is lost to another.
#include "fixture.hpp"

#include <thread>

namespace velmora::projects::testing {
namespace {

// Each test seeds the project list through the fixture, runs threads that share the one `projects`
// object, joins them and then reads the JSON files back from disk, so the final counts are taken
// once writing has ended.
class Concurrency : public ProjectsTest {};

TEST_F(Concurrency, ParallelSceneMergesKeepEveryKey) {
    stored(R"([{"id": "aa", "name": "A", "doc": "canvas~aa"}])");
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([this, i] {
            JsonObject patch = obj(R"({"scene3d": {"merge": true, "works": {}}})");
            // Each thread brings its own key, k0 to k19, so an update that overwrote another's
            // result would leave fewer than 20.
            patch["scene3d"].as_object()["works"].as_object()["k" + std::to_string(i)] = i;
            projects->update("aa", patch);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(stored_list()[0].at("scene3d").at("works").as_object().size(), 20u);
}

TEST_F(Concurrency, DeletesRacingListingsLoseNoProject) {
    std::string items = "[";
    for (int i = 0; i < 10; ++i) items += std::string(i ? "," : "") + "{\"id\": \"p" + std::to_string(i) + "\", \"name\": \"P\", \"doc\": \"canvas~p" + std::to_string(i) + "\"}";
    stored(items + "]");
    std::vector<std::thread> threads;
    for (int i = 0; i < 5; ++i) {
        threads.emplace_back([this, i] { projects->delete_("p" + std::to_string(i)); });
        threads.emplace_back([this] {
            // p0 to p4 are deleted meanwhile, so a listing may hold anything from ten down to
            // five.
            for (int n = 0; n < 5; ++n) EXPECT_GE(projects->list().size(), 5u);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(stored_list().size(), 5u);
    EXPECT_EQ(stored_trash().size(), 5u);
}

}  // namespace
}  // namespace velmora::projects::testing
