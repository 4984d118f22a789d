// Every fixture gives its record line from the C++ copy of the rules.
#include "model_header/fixtures.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace velmora::model_header::testing {
namespace {

using velmora::testing::TempDir;

class FixtureRecord : public ::testing::TestWithParam<Fixture> {
protected:
    // One directory serves all cases of an instantiation, so file names must not repeat within it.
    static void SetUpTestSuite() { dir_ = std::make_unique<TempDir>(); }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> FixtureRecord::dir_;

TEST_P(FixtureRecord, MatchesExpectedLine) {
    const Fixture& f = GetParam();
    write_fixture(dir_->path(), f);
    // Compares the whole line as text, so spacing and member order count as well as values.
    EXPECT_EQ(record_line(dir_->path() / f.name), f.expected);
}

std::string case_name(const ::testing::TestParamInfo<Fixture>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        // GoogleTest accepts just letters, digits and underscores here: "gguf_t5.gguf" becomes
        // "gguf_t5_gguf". Names that differ only in punctuation would collide.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Safetensors, FixtureRecord, ::testing::ValuesIn(safetensors_fixtures()), case_name);
INSTANTIATE_TEST_SUITE_P(Gguf, FixtureRecord, ::testing::ValuesIn(gguf_fixtures()), case_name);

}  // namespace
}  // namespace velmora::model_header::testing
