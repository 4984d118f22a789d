// The engine's failures as texts: refused prompts, node reports, run places
// and plural words.
#include "jobs/comfy_errors.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmora::jobs {
namespace {

// Node errors of `nodes` nodes with `errors` errors each, ids "1".."n".
Json node_errors(int nodes, int errors) {
    // A message holds the node number and then the error number, so "m21" is the first error of
    // node 2 and the expected text shows which errors were kept.
    JsonObject out;
    for (int n = 1; n <= nodes; ++n) {
        JsonArray list;
        for (int e = 1; e <= errors; ++e) {
            JsonObject item;
            item["type"] = "value_not_in_list";
            item["message"] = "m" + std::to_string(n) + std::to_string(e);
            item["details"] = "";
            list.emplace_back(std::move(item));
        }
        JsonObject entry;
        entry["errors"] = std::move(list);
        entry["class_type"] = "Class" + std::to_string(n);
        out[std::to_string(n)] = std::move(entry);
    }
    return out;
}

// `details` is what the engine attached to its refusal, `titles` maps node ids to shown names, and
// `expected` is the whole resulting text.
struct FormatCase {
    std::string_view name;
    Json details;
    std::map<std::string, std::string> titles;
    std::string expected;
};

class FormatComfyError : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatComfyError, NamesNodesAndErrors) {
    // The message is the same in every case, so seeing it as the result means the details gave
    // nothing to list.
    const comfy::ComfyError e("Prompt outputs failed validation", GetParam().details);
    EXPECT_EQ(format_comfy_error(e, GetParam().titles), GetParam().expected);
}

// The first case has 5 x 3 = 15 errors and keeps six: two from each of the first three nodes. A
// node is named by its title, else its class, else its id, so "2" reads "Сэмплер" while its
// neighbours show their class. Details of an error follow in parentheses. Null, a non-object, no
// nodes or only empty error lists fall back to the message, and a null node entry is skipped
// without hiding the next one.
INSTANTIATE_TEST_SUITE_P(
    Jobs, FormatComfyError,
    ::testing::Values(
        FormatCase{"five_nodes_three_errors_give_six_parts", node_errors(5, 3), {{"2", "Сэмплер"}},
                   "Class1: m11; Class1: m12; Сэмплер: m21; Сэмплер: m22; Class3: m31; Class3: m32"},
        FormatCase{"no_details", nullptr, {}, "Prompt outputs failed validation"},
        FormatCase{"details_not_an_object", JsonArray{"x"}, {}, "Prompt outputs failed validation"},
        FormatCase{"empty_node_errors", JsonObject{}, {}, "Prompt outputs failed validation"},
        FormatCase{"empty_error_lists", parse(R"({"4": {"errors": [], "class_type": "KSampler"}})"), {},
                   "Prompt outputs failed validation"},
        FormatCase{"node_id_when_no_title_and_no_class",
                   parse(R"({"7": {"errors": [{"message": "Required input is missing", "details": "images"}]}})"),
                   {}, "7: Required input is missing (images)"},
        FormatCase{"empty_title_is_still_a_title",
                   parse(R"({"7": {"errors": [{"message": "bad"}], "class_type": "SaveImage"}})"), {{"7", ""}},
                   ": bad"},
        FormatCase{"empty_entry_and_a_named_one", parse(R"({"1": null, "2": {"errors": [{"message": "x"}]}})"),
                   {}, "2: x"}),
    [](const auto& i) { return std::string(i.param.name); });

// The id "portrait-v2" is what the report shows when `name` is empty.
Job report_job(std::string name) {
    return Job{.id = "j", .workflow_id = "portrait-v2", .workflow_name = std::move(name), .titles = {}, .runs = {}};
}

// `data` is the payload of an "execution_error" event; the expected report is compared whole,
// blank lines and trailing spaces included.
struct ReportCase {
    std::string_view name;
    std::string workflow_name;
    Json data;
    std::string expected;
};

class ErrorReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReport, ListsWhatTheEngineSaid) {
    EXPECT_EQ(_error_report(report_job(GetParam().workflow_name), GetParam().data), GetParam().expected);
}

// The message is trimmed at both ends, but the traceback only at its end: its lines are joined as
// they come, and the first keeps its indentation. The traceback section appears only for a list
// with lines in it, so an empty list and a plain string both leave it out. Missing parts keep
// their labels: "Exception:" ends at the colon, "Message: " keeps its space, and a missing node id
// reads "None".
INSTANTIATE_TEST_SUITE_P(
    Jobs, ErrorReport,
    ::testing::Values(
        ReportCase{"full", "Портрет",
                   parse(R"({"node_id": "3", "node_type": "KSampler", "exception_type": "torch.OutOfMemoryError",
                             "exception_message": "  CUDA out of memory\n", "traceback": ["  File a\n", "  line 2\n\n "]})"),
                   "Workflow: Портрет\nNode: 3 KSampler\nException: torch.OutOfMemoryError\n"
                   "Message: CUDA out of memory\n\nTraceback:\n  File a\n  line 2"},
        ReportCase{"empty_name_shows_the_id", "", parse(R"({"node_id": "3", "node_type": "KSampler"})"),
                   "Workflow: portrait-v2\nNode: 3 KSampler\nException:\nMessage: "},
        ReportCase{"no_node_type", "W", parse(R"({"node_id": "12", "traceback": []})"),
                   "Workflow: W\nNode: 12\nException:\nMessage: "},
        ReportCase{"no_node_id", "W", parse(R"({"node_type": "VAEDecode", "traceback": "not a list"})"),
                   "Workflow: W\nNode: None VAEDecode\nException:\nMessage: "}),
    [](const auto& i) { return std::string(i.param.name); });

// The suffix begins with a space because it is put straight after the workflow name, as in
// "«Портрет» (2/2)". Positions count from one, and the total follows the current number of runs,
// so the first run's suffix changes once a second is added.
TEST(Nth, IsEmptyForASingleRun) {
    Job job = report_job("W");
    job.runs.push_back(jobs::Run{.index = 0, .seed = nullptr, .api_prompt = nullptr, .values = {}});
    EXPECT_EQ(_nth(job, job.runs[0]), "");
    job.runs.push_back(jobs::Run{.index = 1, .seed = nullptr, .api_prompt = nullptr, .values = {}});
    EXPECT_EQ(_nth(job, job.runs[0]), " (1/2)");
    EXPECT_EQ(_nth(job, job.runs[1]), " (2/2)");
}

TEST(Plural, ChoosesTheRussianFormFrom0To114) {
    // Numbers ending in 1, except 11 and 111.
    const std::set<std::uint64_t> one = {1, 21, 31, 41, 51, 61, 71, 81, 91, 101};
    // Numbers ending in 2 to 4, except 12 to 14 and 112 to 114.
    const std::set<std::uint64_t> few = {2,  3,  4,  22, 23, 24, 32, 33, 34, 42, 43,  44,  52,  53,  54, 62,
                                         63, 64, 72, 73, 74, 82, 83, 84, 92, 93, 94, 102, 103, 104};
    // Going up to 114 reaches the teens of the second hundred, where a rule that looked only at n
    // < 20 would go wrong: 111 takes the third form, while 101 takes the first.
    for (std::uint64_t n = 0; n <= 114; ++n) {
        // Whatever is in neither set, 0 included, expects the third form.
        const std::string_view expected = one.contains(n) ? "изображение" : few.contains(n) ? "изображения" : "изображений";
        EXPECT_EQ(_plural(n, "изображение", "изображения", "изображений"), expected) << n;
    }
}

}  // namespace
}  // namespace velmora::jobs
