// Whole workflows converted and compared, as exact text, with the prompt and
// record checked by hand once.
#include "comfy/convert/builders.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velmora::convert {
namespace {

// Binary mode keeps line endings as they are in the file. Final newlines are removed because the
// dumped text has none, and a missing file throws so that it is not mistaken for an empty
// expectation.
std::string read_golden(const std::string& name) {
    std::ifstream in(std::string(CONVERT_GOLDEN_DIR) + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing golden file " + name);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

class Golden : public ::testing::TestWithParam<std::string> {};

// Each name stands for three files: the workflow to convert, the expected prompt and the expected
// record.
TEST_P(Golden, MatchesPromptAndRecord) {
    const std::string& name = GetParam();
    const Json workflow = parse(read_golden(name + ".workflow.json"));
    const auto [prompt, record] = testing::convert(workflow.as_object());
    DumpOptions pretty;
    // The golden files must be written with this same indent, since the comparison is by text and
    // not by value.
    pretty.indent = 2;
    EXPECT_EQ(dumps(prompt, pretty), read_golden(name + ".prompt.json"));
    EXPECT_EQ(dumps(record, pretty), read_golden(name + ".record.json"));
}

INSTANTIATE_TEST_SUITE_P(Convert, Golden, ::testing::Values("basic", "subgraphs", "switches"),
                         [](const auto& i) { return i.param; });

}  // namespace
}  // namespace velmora::convert
