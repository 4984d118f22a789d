/*
 * Checks that a file is replaced whole or left as it was: the bytes go to a randomly named
 * temporary beside the target, which is then renamed over it. The tests work in a fresh folder
 * each and swap the rename and the pause for lambdas that count attempts, inject errors or stop a
 * write just before its end. The last part goes the other way, from a temporary's name back to its
 * target and writer, and sweeps those left behind. Swapped functions stay in place after a test
 * body ends, so the fixture must reset them.
 */
#include "core/atomic_write.hpp"

#include "core/ids.hpp"
#include "support/ended_pid.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numeric>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A file that is missing or can't be opened reads as an empty string, so comparing with non-empty
// text also shows that the file exists.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists one level, folders included. The order of a directory iterator is unspecified, so the
// names are sorted before they are compared.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "." + target + "." + this process's id + "." + 12 hexadecimal digits + ".tmp".
bool is_temp_name_for(const std::string& name, const std::string& target) {
    const std::string head = "." + target + "." + std::to_string(::getpid()) + ".";
    // The exact length comes first: 12 digits and 4 characters of ".tmp" after the head. For
    // settings.json and process 4242 the head has 20 characters and the name 36. Once this holds,
    // the range scanned below is exactly the 12 digits.
    if (name.size() != head.size() + 12 + 4 || !name.starts_with(head) || !name.ends_with(".tmp"))
        return false;
    return std::all_of(name.begin() + head.size(), name.end() - 4,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override {
        // The random part keeps test processes that run at the same time out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("velmora-atomic-" + random_hex(12));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The lambdas capture locals of the test body by reference, and those are gone by now.
        // Empty functions bring back the real rename and pause.
        detail::set_rename_for_test({}, {});
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(AtomicWrite, CreatesMissingFoldersAndWritesBytes) {
    const fs::path dest = dir / "a" / "b" / "blob.bin";
    // The explicit length keeps the zero byte; built from the bare literal, the string would end
    // after "x".
    const std::string data("x\0y\n", 4);
    atomic_write_bytes(dest, data);
    EXPECT_EQ(read_all(dest), data);
    EXPECT_EQ(entries(dest.parent_path()), std::vector<std::string>{"blob.bin"});
}

TEST_F(AtomicWrite, ReplacesTheTargetThroughARandomTemporaryBesideIt) {
    const fs::path dest = dir / "settings.json";
    std::vector<fs::path> temps;
    detail::set_rename_for_test(
        [&](const fs::path& from, const fs::path& to) {
            // Records the temporary's path, then performs the real rename, so the write still
            // completes.
            temps.push_back(from);
            std::error_code ec;
            fs::rename(from, to, ec);
            return ec;
        },
        {});
    atomic_write_bytes(dest, "old");
    atomic_write_bytes(dest, "new");
    EXPECT_EQ(read_all(dest), "new");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"settings.json"});
    ASSERT_EQ(temps.size(), 2u);
    // Two writes to one target use different temporaries, so they can't overwrite each other's
    // half-written bytes.
    EXPECT_NE(temps[0], temps[1]);
    for (const auto& t : temps) {
        // A rename can't cross file systems, so the temporary has to be in the target's own
        // folder.
        EXPECT_EQ(t.parent_path(), dir);
        EXPECT_TRUE(is_temp_name_for(t.filename().string(), "settings.json")) << t;
    }
}

TEST_F(AtomicWrite, FolderThatCannotBeCreatedFailsBeforeAnyWrite) {
    atomic_write_bytes(dir / "file", "x");
    // "file" is a regular file, so no folder can be made under it. The exception comes from that
    // step, and the checks below show that no temporary was left and the file kept its content.
    EXPECT_THROW(atomic_write_bytes(dir / "file" / "sub" / "t.json", "y"), fs::filesystem_error);
    EXPECT_EQ(read_all(dir / "file"), "x");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"file"});
}

// The first refusals calls of the rename fail with error; pauses holds the waits expected in
// between, in seconds.
struct RetryCase {
    std::string_view name;
    int refusals;
    int error;
    std::vector<double> pauses;
    bool succeeds;
};

class RenameRetry : public AtomicWrite, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RenameRetry, PausesGrowWithTheAttemptAndOnlyPermissionErrorsRetry) {
    const RetryCase& c = GetParam();
    const fs::path dest = dir / "state.json";
    // Written before the rename is swapped, so this call isn't counted and gives the failing cases
    // an old content to keep.
    atomic_write_bytes(dest, "old");
    int calls = 0;
    std::vector<double> pauses;
    detail::set_rename_for_test(
        [&](const fs::path& from, const fs::path& to) {
            // The count is compared before it grows: with 2 refusals, calls 0 and 1 fail and the
            // third one renames.
            if (calls++ < c.refusals) return std::error_code(c.error, std::generic_category());
            std::error_code ec;
            fs::rename(from, to, ec);
            return ec;
        },
        [&](double seconds) { pauses.push_back(seconds); });

    if (c.succeeds) {
        atomic_write_bytes(dest, "new");
        EXPECT_EQ(read_all(dest), "new");
    } else {
        // Caught by hand instead of with EXPECT_THROW, because the error code inside the exception
        // is compared too.
        try {
            atomic_write_bytes(dest, "new");
            ADD_FAILURE() << "no error";
        } catch (const fs::filesystem_error& e) {
            // Error codes are equal only if value and category both match, so the writer must pass
            // on the code of the rename unchanged.
            EXPECT_EQ(e.code(), std::error_code(c.error, std::generic_category()));
        }
        EXPECT_EQ(read_all(dest), "old");
    }
    // Must stop the test on a mismatch, since the loop indexes both vectors by the same count.
    ASSERT_EQ(pauses.size(), c.pauses.size());
    for (std::size_t i = 0; i < pauses.size(); ++i) EXPECT_DOUBLE_EQ(pauses[i], c.pauses[i]) << i;
    // Holds for both outcomes: a success has renamed the temporary away, a failure has deleted it.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"state.json"});
}

// Pause n lasts n times 0.015 seconds, and there are six attempts at most. Five refusals thus
// succeed on the sixth attempt, after a pause of 0.075. Six refusals show the same five pauses and
// then fail, with no pause after the last attempt. EXDEV isn't among the retried errors, so it
// fails at once without a pause.
INSTANTIATE_TEST_SUITE_P(
    AtomicWrite, RenameRetry,
    ::testing::Values(RetryCase{"held_open_twice", 2, EACCES, {0.015, 0.030}, true},
                      RetryCase{"not_permitted_once", 1, EPERM, {0.015}, true},
                      RetryCase{"busy_five_times", 5, EBUSY, {0.015, 0.030, 0.045, 0.060, 0.075}, true},
                      RetryCase{"refused_six_times", 6, EACCES, {0.015, 0.030, 0.045, 0.060, 0.075}, false},
                      RetryCase{"other_error_no_retry", 1, EXDEV, {}, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(AtomicWrite, SixRefusalsPauseAboutAQuarterSecondInAll) {
    std::vector<double> pauses;
    detail::set_rename_for_test(
        [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::permission_denied); },
        [&](double seconds) { pauses.push_back(seconds); });
    EXPECT_THROW(atomic_write_bytes(dir / "x.json", "x"), fs::filesystem_error);
    // 0.015 times (1 + 2 + 3 + 4 + 5) is 0.225. The tolerance absorbs the rounding of the
    // floating-point sum.
    EXPECT_NEAR(std::accumulate(pauses.begin(), pauses.end(), 0.0), 0.225, 1e-12);
    EXPECT_TRUE(entries(dir).empty());
}

struct JsonCase {
    std::string_view name;
    Json value;
    // Holding the writer as a function lets one test body cover different options and entry
    // points.
    std::function<void(const fs::path&, const Json&)> write;
    std::string expected;
};

class JsonForms : public AtomicWrite, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(JsonForms, WritesPythonsText) {
    const fs::path dest = dir / "out.json";
    GetParam().write(dest, GetParam().value);
    EXPECT_EQ(read_all(dest), GetParam().expected);
}

Json sample() {
    return boost::json::parse(R"({"a": 1, "b": [1, 2]})");
}
Json e_acute() {
    // The two bytes are the UTF-8 form of one accented letter, escaped so that the encoding of
    // this source doesn't matter.
    return Json(JsonObject{{"name", "caf\xc3\xa9"}});
}
void write_default(const fs::path& p, const Json& v) {
    atomic_write_json(p, v);
}
void write_indent2(const fs::path& p, const Json& v) {
    JsonWriteOptions opts;
    opts.indent = 2;
    atomic_write_json(p, v, opts);
}

INSTANTIATE_TEST_SUITE_P(
    AtomicWrite, JsonForms,
    ::testing::Values(JsonCase{"defaults_one_line", sample(), write_default, R"({"a": 1, "b": [1, 2]})"},
                      JsonCase{"indent_two", sample(), write_indent2,
                               "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}"},
                      JsonCase{"compact_ascii", sample(), _write_json, R"({"a":1,"b":[1,2]})"},
                      JsonCase{"empty_containers_indented", boost::json::parse(R"({"a": {}, "b": []})"),
                               write_indent2, "{\n  \"a\": {},\n  \"b\": []\n}"},
                      JsonCase{"non_ascii_kept", e_acute(), write_default, "{\"name\": \"caf\xc3\xa9\"}"},
                      JsonCase{"non_ascii_escaped", e_acute(), _write_json, R"({"name":"caf\u00e9"})"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(AtomicWrite, ValueWithoutJsonFormTouchesNothing) {
    const fs::path dest = dir / "new" / "x.json";
    // NaN has no JSON form, and the text is made before the disk is touched, so not even the
    // missing parent folder appears.
    EXPECT_THROW(atomic_write_json(dest, Json(std::nan(""))), JsonError);
    EXPECT_FALSE(fs::exists(dest.parent_path()));
}

TEST_F(AtomicWrite, OwnerOnlyFilesGetMode0600) {
    // The expected mode depends on the mask, so it is pinned: 0666 without the bits of 022 is
    // 0644.
    const mode_t old_mask = ::umask(022);
    const fs::path dest = dir / "settings.json";
    atomic_write_bytes(dest, "shared");
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    JsonWriteOptions opts;
    opts.access = FileAccess::owner_only;
    // The target exists with mode 0644 at this point, so 0600 shows that the mode of the replaced
    // file isn't carried over.
    atomic_write_json(dest, Json(JsonObject{}), opts);
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::umask(old_mask);
}

TEST_F(AtomicWrite, AnExactModeIsNotFilteredByTheUmask) {
    // This mask would cut 0664 down to 0600, so a mode given only at creation would not pass the
    // check below.
    const mode_t old_mask = ::umask(077);
    const fs::path dest = dir / "config.toml";
    atomic_write_bytes(dest, "kept", fs::perms(0664));
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    // The wider mask also takes in the set-user-id, set-group-id and sticky bits, which must be
    // clear.
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(read_all(dest), "kept");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"config.toml"});
    ::umask(old_mask);
}

// The name rule of the temporaries, read back: the target and the writer.
struct TempNameCase {
    std::string_view name, file;
    // No target means the name isn't a temporary at all; a target without a pid means that the
    // name doesn't tell its writer.
    std::optional<std::string_view> target;
    std::optional<long> pid;
};
class TemporaryNames : public ::testing::TestWithParam<TempNameCase> {};
TEST_P(TemporaryNames, TellTargetAndWriter) {
    const auto& c = GetParam();
    const auto got = parse_temporary_name(c.file);
    // Both optionals are dereferenced below, so a mismatch has to end the test here.
    ASSERT_EQ(got.has_value(), c.target.has_value());
    if (!got) return;
    EXPECT_EQ(got->target, *c.target);
    EXPECT_EQ(got->pid, c.pid);
}
// The end is fixed: a dot, 12 lower-case hex digits and ".tmp". A numeric field before it is the
// pid, unless it starts with zero or is too long; then it belongs to the target, so ".x.012."
// gives "x.012". What remains after the leading dot is the target and can't be empty, which is why
// a bare hex name is refused.
INSTANTIATE_TEST_SUITE_P(
    AtomicWrite, TemporaryNames,
    ::testing::Values(
        TempNameCase{"with_pid", ".settings.json.4242.0123456789ab.tmp", "settings.json", 4242},
        TempNameCase{"older_form", ".settings.json.0123456789ab.tmp", "settings.json", std::nullopt},
        TempNameCase{"digits_in_target", ".1700000000000.json.77.abcdefabcdef.tmp", "1700000000000.json", 77},
        TempNameCase{"target_without_dot", ".a1b2.9.abcdefabcdef.tmp", "a1b2", 9},
        TempNameCase{"hidden_target", "..meta.12.abcdefabcdef.tmp", ".meta", 12},
        TempNameCase{"pid_leading_zero_is_target", ".x.012.abcdefabcdef.tmp", "x.012", std::nullopt},
        TempNameCase{"pid_too_long_is_target", ".x.99999999999.abcdefabcdef.tmp", "x.99999999999",
                     std::nullopt},
        TempNameCase{"upper_case_hex", ".x.1.ABCDEFABCDEF.tmp", std::nullopt, std::nullopt},
        TempNameCase{"eleven_digits", ".x.1.abcdefabcde.tmp", std::nullopt, std::nullopt},
        TempNameCase{"thirteen_digits", ".x.1.abcdefabcdef0.tmp", std::nullopt, std::nullopt},
        TempNameCase{"no_leading_dot", "x.1.abcdefabcdef.tmp", std::nullopt, std::nullopt},
        TempNameCase{"other_suffix", ".x.1.abcdefabcdef.part", std::nullopt, std::nullopt},
        TempNameCase{"no_target", "..abcdefabcdef.tmp", std::nullopt, std::nullopt},
        TempNameCase{"bare_hex", ".abcdefabcdef.tmp", std::nullopt, std::nullopt},
        TempNameCase{"the_target_itself", "settings.json", std::nullopt, std::nullopt},
        TempNameCase{"a_user_file", ".notes.tmp", std::nullopt, std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

using velmora::testing::ended_pid;

// With pid 4242, "a" becomes ".a.4242.0123456789ab.tmp"; without one, the number and its dot drop
// out. The hex part is constant, so one folder can hold only one such name per target and pid.
std::string temp_of(const std::string& target, std::optional<long> pid) {
    return "." + target + "." + (pid ? std::to_string(*pid) + "." : "") + "0123456789ab.tmp";
}

TEST_F(AtomicWrite, StaleTemporariesGoAndThoseOfRunningProcessesStay) {
    const long parent = ::getppid();  // runs as long as this test does
    // Three reasons to count as left behind: the writer has ended, the id is this process's own,
    // or no writer is named.
    const std::vector<std::string> stale{temp_of("settings.json", ended_pid()),
                                         temp_of("fast.json", ::getpid()),
                                         temp_of("projects.json", std::nullopt)};
    // The first is a true temporary whose writer still runs; the others don't have the form of a
    // temporary.
    const std::vector<std::string> kept{temp_of("pairing.json", parent), "settings.json", ".notes.tmp",
                                        "x.1.abcdefabcdef.tmp"};
    for (const auto& n : stale) std::ofstream(dir / n) << "half";
    for (const auto& n : kept) std::ofstream(dir / n) << "kept";
    fs::create_directory(dir / temp_of("folder", std::nullopt));  // a folder is never taken
    fs::create_directories(dir / "tiles" / "canvas");
    std::ofstream(dir / "tiles" / "canvas" / temp_of("t1", std::nullopt)) << "half";

    EXPECT_EQ(remove_stale_temporaries(dir), stale.size());
    std::vector<std::string> left = kept;
    left.push_back(temp_of("folder", std::nullopt));
    left.push_back("tiles");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(entries(dir), left);
    EXPECT_EQ(entries(dir / "tiles" / "canvas").size(), 1u);  // not below the folder

    // This variant descends: the file lies one level down, in canvas.
    EXPECT_EQ(remove_stale_temporaries_below(dir / "tiles"), 1u);
    EXPECT_TRUE(entries(dir / "tiles" / "canvas").empty());
    // A missing folder counts as nothing to sweep and raises no error.
    EXPECT_EQ(remove_stale_temporaries(dir / "missing"), 0u);
}

TEST_F(AtomicWrite, AWriteCutShortIsSweptByTheNextStart) {
    const fs::path dest = dir / "dataset.json";
    // The rename never comes, as when the process is killed before it; the
    // temporary is kept aside, since a failed write removes its own.
    fs::path left;
    detail::set_rename_for_test(
        [&](const fs::path& from, const fs::path&) {
            left = from;
            // Runs once only: EIO isn't retried, and a second copy would throw because "kept"
            // exists by then.
            fs::copy_file(from, dir / "kept");
            return std::error_code(EIO, std::generic_category());
        },
        {});
    EXPECT_THROW(atomic_write_bytes(dest, "new"), fs::filesystem_error);
    // Puts the copy back under the temporary's own name, which is the state a killed process
    // leaves.
    fs::rename(dir / "kept", left);
    ASSERT_TRUE(is_temp_name_for(left.filename().string(), "dataset.json")) << left;
    // The name carries the id of this very process and is still swept, as a restarted program may
    // get the same id again.
    EXPECT_EQ(remove_stale_temporaries(dir), 1u);
    EXPECT_TRUE(entries(dir).empty());
}

}  // namespace
}  // namespace velmora
