/*
 * Checks how a stored document record is reduced to a short summary: frame size, layer count, save
 * time, whether anything is painted, and which model it belongs to. Each case feeds JSON text
 * through parse, _summarize_doc and dumps_compact and compares the result as text, so key order
 * and number formatting matter too.
 */
#include "shared/summary.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::shared {
namespace {

struct SummaryCase {
    std::string name;
    std::string record;
    std::string summary;  // compact JSON
};

class Summary : public ::testing::TestWithParam<SummaryCase> {};
TEST_P(Summary, Summarises) {
    EXPECT_EQ(dumps_compact(_summarize_doc(parse(GetParam().record))), GetParam().summary);
}

// Makes layer 5 the skin layer. The model has a # part so that the cases can show it kept in model
// but cut from workModel.
const char* const SKIN_EXTRA = R"("extra":{"model":"a/b.glb#3","skinLayer":5})";

// A layer has work when it has a fill or a non-empty tiles list. hasWork counts the skin too, but
// workModel is set only when another layer has work: in skin_and_other layer 6 does, giving
// "a/b.glb", while in skin_only it stays null. The skin is the layer whose id equals skinLayer by
// value (5.0 matches 5), or one named "Skin (base)" that is locked. Raw strings containing that
// name use the j delimiter, because the )" after base would end a plain raw string.
INSTANTIATE_TEST_SUITE_P(
    Shared, Summary,
    ::testing::Values(
        SummaryCase{
            "no_paint",
            R"({"rev":1,"meta":{"frame":{"w":640,"h":480},"layers":[{"id":1},{"id":2}]},"saved_at":12.5})",
            R"({"w":640,"h":480,"layers":2,"modified":12.5,"hasWork":false,"workModel":null,"model":null})"},
        SummaryCase{
            "empty_record", "{}",
            R"({"w":null,"h":null,"layers":0,"modified":null,"hasWork":false,"workModel":null,"model":null})"},
        SummaryCase{
            "skin_only",
            std::string(R"({"meta":{"layers":[{"id":5,"tiles":[[0,"k"]]}]},)") + SKIN_EXTRA + "}",
            R"({"w":null,"h":null,"layers":1,"modified":null,"hasWork":true,"workModel":null,"model":"a/b.glb#3"})"},
        SummaryCase{
            "skin_and_other",
            std::string(R"({"meta":{"layers":[{"id":5,"fill":"#f00"},{"id":6,"tiles":[[0,"k"]]}]},)") +
                SKIN_EXTRA + "}",
            R"({"w":null,"h":null,"layers":2,"modified":null,"hasWork":true,"workModel":"a/b.glb","model":"a/b.glb#3"})"},
        SummaryCase{
            "skin_by_name_and_lock",
            R"j({"meta":{"layers":[{"name":"Skin (base)","locked":true,"fill":1}]},"extra":{"model":"m"}})j",
            R"({"w":null,"h":null,"layers":1,"modified":null,"hasWork":true,"workModel":null,"model":"m"})"},
        SummaryCase{
            "unlocked_skin_name_counts",
            R"j({"meta":{"layers":[{"name":"Skin (base)","id":1,"fill":1}]},"extra":{"model":"m","skinLayer":9}})j",
            R"({"w":null,"h":null,"layers":1,"modified":null,"hasWork":true,"workModel":"m","model":"m"})"},
        SummaryCase{
            "model_starting_with_hash",
            R"({"meta":{"layers":[{"id":1,"fill":1}]},"extra":{"model":"#x","skinLayer":2}})",
            R"({"w":null,"h":null,"layers":1,"modified":null,"hasWork":true,"workModel":"","model":"#x"})"},
        SummaryCase{
            "extra_not_object", R"({"meta":{"layers":[{"id":1,"fill":1}]},"extra":["model"]})",
            R"({"w":null,"h":null,"layers":1,"modified":null,"hasWork":true,"workModel":null,"model":null})"},
        SummaryCase{
            "non_object_layer_counts", R"({"meta":{"layers":[7,{"tiles":[]}]}})",
            R"({"w":null,"h":null,"layers":2,"modified":null,"hasWork":false,"workModel":null,"model":null})"},
        SummaryCase{
            "skin_id_by_value",
            R"({"meta":{"layers":[{"id":5.0,"fill":1}]},"extra":{"model":"m","skinLayer":5}})",
            R"({"w":null,"h":null,"layers":1,"modified":null,"hasWork":true,"workModel":null,"model":"m"})"},
        SummaryCase{
            "frame_not_object", R"({"meta":{"frame":[1,2],"layers":[]}})",
            R"({"w":null,"h":null,"layers":0,"modified":null,"hasWork":false,"workModel":null,"model":null})"}),
    [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace velmora::shared
