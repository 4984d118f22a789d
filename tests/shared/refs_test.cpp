/*
 * Checks how tile keys are collected from a document's meta. _refs walks the layers, the mask and
 * the history, where undo and redo steps may be groups that nest, and returns the keys as a set.
 * One suite lists shapes that yield keys or nothing, the other shapes that must raise ShapeError.
 */
#include "shared/refs.hpp"
#include "shared/errors.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::shared {
namespace {

// `keys` is the expected result in the Refs suite; RefsShape expects a throw and leaves it empty.
struct RefsCase {
    std::string name;
    std::string meta;
    std::set<std::string> keys;
};

class Refs : public ::testing::TestWithParam<RefsCase> {};
TEST_P(Refs, FindsKeys) {
    EXPECT_EQ(_refs(parse(GetParam().meta)), GetParam().keys);
}

// A pair names a key when it has two members and the second is neither empty nor null, so [0,""],
// [0] and a triple give nothing, while the number 5 gives the text 5. Steps of type tiles are read
// on both their before and after side; a stroke step is passed over even when it has an after.
INSTANTIATE_TEST_SUITE_P(
    Shared, Refs,
    ::testing::Values(
        RefsCase{"empty", "{}", {}}, RefsCase{"null_meta", "null", {}},
        RefsCase{"layers_and_mask",
                 R"({"layers":[{"tiles":[[0,"canvas:a"],[1,"canvas:b"]]},{"fill":"#fff"}],
                     "mask":{"tiles":[[0,"canvas:m"]]}})",
                 {"canvas:a", "canvas:b", "canvas:m"}},
        RefsCase{
            "empty_and_long_pairs", R"({"layers":[{"tiles":[[0,""],[0,"canvas:a",1],[0],[0,null]]}]})", {}},
        RefsCase{"number_key_in_text_form", R"({"layers":[{"tiles":[[0,5]]}]})", {"5"}},
        RefsCase{"nested_groups",
                 R"({"history":{"undo":[{"t":"group","steps":[{"t":"group","steps":[
                     {"t":"tiles","after":[[0,"k"]]}]}]}]}})",
                 {"k"}},
        RefsCase{"before_after_redo_history_layers",
                 R"({"history":{"layers":[{"tiles":[[0,"canvas:h"]]}],
                     "redo":[{"t":"tiles","before":[[0,"canvas:b"]],"after":[[0,"canvas:a"]]}]}})",
                 {"canvas:a", "canvas:b", "canvas:h"}},
        RefsCase{
            "stroke_step_names_nothing", R"({"history":{"undo":[{"t":"stroke","after":[[0,"k"]]},{}]}})", {}},
        RefsCase{"null_mask_and_history", R"({"mask":null,"history":null,"layers":null})", {}},
        RefsCase{"text_and_object_slots_name_nothing",
                 R"({"layers":[{"tiles":"ab"},{"tiles":{"a":1}},{"tiles":["xy",{"a":1,"b":2,"c":3}]}]})",
                 {}}),
    [](const auto& i) { return i.param.name; });

class RefsShape : public ::testing::TestWithParam<RefsCase> {};
TEST_P(RefsShape, Refuses) {
    EXPECT_THROW(_refs(parse(GetParam().meta)), ShapeError);
}

// Null layers, mask or history count as absent, but the wrong type is refused. In a tiles list, an
// object of two members is refused, whereas one of three is passed over.
INSTANTIATE_TEST_SUITE_P(
    Shared, RefsShape,
    ::testing::Values(RefsCase{"layers_text", R"({"layers":"abc"})", {}},
                      RefsCase{"layer_null", R"({"layers":[null]})", {}},
                      RefsCase{"mask_list", R"({"mask":[1]})", {}},
                      RefsCase{"history_text", R"({"history":"x"})", {}},
                      RefsCase{"tiles_number", R"({"layers":[{"tiles":3}]})", {}},
                      RefsCase{"tiles_true", R"({"layers":[{"tiles":true}]})", {}},
                      RefsCase{"pair_null", R"({"layers":[{"tiles":[null]}]})", {}},
                      RefsCase{"pair_object_of_two", R"({"layers":[{"tiles":[{"a":1,"b":2}]}]})", {}},
                      RefsCase{"steps_number", R"({"history":{"undo":[{"t":"group","steps":4}]}})", {}},
                      RefsCase{"step_list", R"({"history":{"redo":[[1]]}})", {}}),
    [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace velmora::shared
