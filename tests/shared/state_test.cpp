/*
 * Exercises the saved state record through a store on a temporary folder. A successful put_state
 * returns the next rev and rewrites state.json, so the tests check both the returned number and
 * the file's exact bytes.
 */
#include "store_fixture.hpp"

namespace velmora::shared::testing {
namespace {

using StateRecord = StoreTest;

TEST_F(StateRecord, WritesCountFromOneInACompactAsciiFile) {
    EXPECT_FALSE(store->state());
    EXPECT_EQ(store->put_state(obj(R"({"tool":"é","n":[1, 2]})"), "tab"), 1);
    EXPECT_EQ(store->put_state(obj("{}"), ""), 2);
    EXPECT_EQ(read_file(root() / "state.json"), R"({"rev":2,"state":{},"origin":""})");
    store->put_state(obj(R"({"tool":"é"})"), "x");
    EXPECT_EQ(read_file(root() / "state.json"), R"({"rev":3,"state":{"tool":"\u00e9"},"origin":"x"})");
    EXPECT_EQ(store->state()->as_object().at("state"), j(R"({"tool":"é"})"));
}

TEST_F(StateRecord, DamagedOrFalseRecordStartsAgain) {
    // Text that does not parse and values that count as empty both restart the count at 1.
    for (const char* text : {"not json", "\xff", "null", "0", "[]", "{}", "\"\""}) {
        write_file(root() / "state.json", text);
        EXPECT_EQ(store->put_state(obj("{}"), ""), 1) << text;
    }
}

TEST_F(StateRecord, RecordThatCannotBeCountedFailsAndStays) {
    // These parse to non-empty values without a numeric rev, so the save must throw before
    // touching the file.
    for (const char* text : {"[1]", "7", R"({"rev":"x"})", R"({"rev":null})"}) {
        write_file(root() / "state.json", text);
        EXPECT_ANY_THROW(store->put_state(obj("{}"), "")) << text;
        EXPECT_EQ(read_file(root() / "state.json"), text);
    }
}

}  // namespace
}  // namespace velmora::shared::testing
