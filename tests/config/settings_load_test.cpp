/*
 * Checks how a Settings record is built in layers: defaults first, then the members of the
 * settings file, then environment variables, which win over the file. The ConfigTest fixture
 * supplies the file helpers, the environment and the captured log, so a test puts its file and
 * variables in place before it calls load_settings, then compares the record and often the log. An
 * unusable file or member costs a warning and leaves the default, while a port variable made of
 * letters makes the load throw.
 */
#include "config/settings.hpp"

#include "config/config_fixture.hpp"
#include "core/py.hpp"
#include "platform/secret_store.hpp"

#include <functional>

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

// Loading only reads: neither the data folder nor the cfg folder may appear because of it. A
// missing file is a normal state, so the log has to stay empty too.
TEST_F(ConfigTest, WithoutAFileTheDefaultsStandAndNothingIsCreated) {
    const Settings s = load_settings();
    EXPECT_EQ(s.host, "0.0.0.0");
    EXPECT_EQ(s.port, 7777);
    EXPECT_EQ(s.comfy_url, "http://127.0.0.1:8188");
    EXPECT_TRUE(s.comfy_managed);
    EXPECT_EQ(s.lang, "ru");
    EXPECT_EQ(s.update_channel, "auto");
    EXPECT_EQ(s.sd15_negative_embeddings, (std::vector<std::string>{"easynegative", "badhandv4"}));
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(tmp.path() / "cfg"));
    EXPECT_TRUE(log->lines().empty());
}

// A folder at the file's path is treated like no file at all and stays silent, unlike a real file
// with broken content, which is reported.
TEST_F(ConfigTest, SettingsFileThatIsAFolderCountsAsMissing) {
    fs::create_directories(settings_file());
    EXPECT_EQ(load_settings().port, 7777);
    EXPECT_TRUE(log->lines().empty());
}

// A text the loader cannot use as a whole. The reason is compared as a prefix, so a case can stop
// before the byte position or spell it out.
struct UnreadableCase {
    std::string_view name;
    std::string text;
    std::string reason;  // how the description begins
};

// ConfigTest already brings the gtest base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class Unreadable : public ConfigTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(Unreadable, WarnsWithoutQuotingTheFileAndKeepsDefaults) {
    write_settings(GetParam().text);
    // Set before the load, to show that giving up on the file does not skip the environment step
    // that follows it.
    env.set("VELMORA_HOST", "10.0.0.1");
    const Settings s = load_settings();
    EXPECT_EQ(s.lang, "ru");
    EXPECT_EQ(s.hf_token, "");
    EXPECT_EQ(s.host, "10.0.0.1");  // the environment still applies
    const auto lines = log->lines();
    // A fatal check, because lines[0] below would be out of range on an empty log.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].starts_with("Ignoring unreadable " + settings_file().string() + ": " + GetParam().reason))
        << lines[0];
    // One case cuts the text off inside a token. A parser message that quoted its input would copy
    // that token into the log, so the warning gives just the byte position.
    EXPECT_EQ(lines[0].find("SECRET"), std::string::npos);
}

// The texts [] and null are valid JSON and fail because the top level is no object. The others
// fail in the parser: a string without its closing quote, the byte 0xFF, which UTF-8 never uses,
// and a byte order mark, which is refused at the very first byte, hence position 0.
INSTANTIATE_TEST_SUITE_P(Config, Unreadable,
                         ::testing::Values(UnreadableCase{"empty_list", "[]", "not a JSON object"},
                                           UnreadableCase{"json_null", "null", "not a JSON object"},
                                           UnreadableCase{"broken_text_with_token",
                                                          R"({"lang": "en", "hf_token": "hf_SECRET)",
                                                          "not valid JSON (error at byte "},
                                           UnreadableCase{"invalid_utf8", "{\"lang\": \"\xff\"}",
                                                          "not valid JSON (error at byte "},
                                           UnreadableCase{"byte_order_mark", "\xEF\xBB\xBF{}",
                                                          "not valid JSON (error at byte 0)"}),
                         [](const auto& i) { return std::string(i.param.name); });

struct MemberCase {
    std::string_view name;
    std::string text;
    std::function<void(const Settings&)> check;
    // The cases are built before a fixture and its temporary folder exist, so the path can only be
    // filled in while the test runs.
    std::vector<std::string> warnings;  // expected, with FILE for the path
};

class FileMembers : public ConfigTest, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(FileMembers, AreAppliedByName) {
    write_settings(GetParam().text);
    GetParam().check(load_settings());
    std::vector<std::string> expected;
    for (std::string w : GetParam().warnings) {
        // Every expected warning must contain FILE: without it find returns npos and replace
        // throws out_of_range.
        w.replace(w.find("FILE"), 4, settings_file().string());
        expected.push_back(w);
    }
    // The whole list is compared, so the order of the warnings counts and an empty list demands a
    // silent load.
    EXPECT_EQ(log->lines(), expected);
}

// Some values are tidied and not refused: "  Beta " is trimmed and lowered to beta, an unknown or
// null channel becomes auto, and all trailing slashes of the URL go. Types are strict, however:
// 8080.0 is no port although its value is whole.
INSTANTIATE_TEST_SUITE_P(
    Config, FileMembers,
    ::testing::Values(
        MemberCase{
            "port_is_read", R"({"port": 8080})", [](const Settings& s) { EXPECT_EQ(s.port, 8080); }, {}},
        MemberCase{"unknown_and_derived_ignored",
                   R"({"colour": "red", "data_dir": "/x", "lang": "en"})",
                   [](const Settings& s) {
                       EXPECT_EQ(s.lang, "en");
                       // The data folder is worked out, not read from the file, so this member has
                       // no effect and, like the unknown colour, gives no warning.
                       EXPECT_NE(s.data_dir(), fs::path("/x"));
                   },
                   {}},
        MemberCase{"channel_normalised",
                   R"({"update_channel": "  Beta "})",
                   [](const Settings& s) { EXPECT_EQ(s.update_channel, "beta"); },
                   {}},
        MemberCase{"unknown_channel_is_auto",
                   R"({"update_channel": "nightly"})",
                   [](const Settings& s) { EXPECT_EQ(s.update_channel, "auto"); },
                   {}},
        MemberCase{"null_channel_is_auto",
                   R"({"update_channel": null})",
                   [](const Settings& s) { EXPECT_EQ(s.update_channel, "auto"); },
                   {}},
        MemberCase{"url_slashes_removed",
                   R"({"comfy_url": "http://127.0.0.1:8188///"})",
                   [](const Settings& s) { EXPECT_EQ(s.comfy_url, "http://127.0.0.1:8188"); },
                   {}},
        MemberCase{"lists_and_flags",
                   R"({"workflow_dirs": ["/w"], "server_mode": true, "comfy_managed": false})",
                   [](const Settings& s) {
                       EXPECT_EQ(s.workflow_dirs, std::vector<std::string>{"/w"});
                       EXPECT_TRUE(s.server_mode);
                       EXPECT_FALSE(s.comfy_managed);
                   },
                   {}},
        MemberCase{
            "wrong_types_skipped",
            R"({"port": "8080", "server_mode": 1, "workflow_dirs": ["/a", 2], "lang": "en", "hf_token": 42})",
            [](const Settings& s) {
                // No conversion is tried: the text "8080" is not a port and the number 1 is not a
                // flag. Each member is judged alone, so the valid lang after them still applies.
                EXPECT_EQ(s.port, 7777);
                EXPECT_FALSE(s.server_mode);
                // One wrong element drops the whole list; "/a" is not kept by itself.
                EXPECT_TRUE(s.workflow_dirs.empty());
                EXPECT_EQ(s.lang, "en");
                EXPECT_EQ(s.hf_token, "");
            },
            {"Ignoring port in FILE: expected a whole number",
             "Ignoring server_mode in FILE: expected true or false",
             "Ignoring workflow_dirs in FILE: expected a list of texts",
             "Ignoring hf_token in FILE: expected text"}},
        MemberCase{"integral_float_is_no_port",
                   R"({"port": 8080.0})",
                   [](const Settings& s) { EXPECT_EQ(s.port, 7777); },
                   {"Ignoring port in FILE: expected a whole number"}},
        MemberCase{"null_engine_folder_is_default",
                   R"({"comfy_install_dir": null})",
                   [](const Settings& s) { EXPECT_EQ(s.comfy_install_dir, ""); },
                   {}},
        MemberCase{"plain_token_loads",
                   R"({"hf_token": "hf_plain", "civitai_token": "c1"})",
                   [](const Settings& s) {
                       // A token without the protection prefix is taken as it stands, so a file
                       // written by hand works.
                       EXPECT_EQ(s.hf_token, "hf_plain");
                       EXPECT_EQ(s.civitai_token, "c1");
                   },
                   {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ConfigTest, ProtectedTokenLoadsAsThePlainToken) {
    const auto store = platform::SecretStore::for_current_user();
    // The protected text is pasted between JSON quotes as it is, so it must not contain characters
    // that need escaping.
    write_settings(R"({"openrouter_token": ")" + store.protect("or_token") + "\"}");
    EXPECT_EQ(load_settings().openrouter_token, "or_token");
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(ConfigTest, TokenThatCannotBeOpenedReadsEmptyWithAWarningWithoutIt) {
    const std::string sealed = platform::SecretStore::for_current_user().protect("hf_token_value");
    // Has to happen after protect and before the load: the stored value is then well formed but
    // its key is gone.
    fs::remove(platform::SecretStore::for_current_user().key_file());  // as on another PC
    write_settings(R"({"hf_token": ")" + sealed + R"(", "lang": "en"})");
    const Settings s = load_settings();
    EXPECT_EQ(s.hf_token, "");
    // The failure stays with the one token; the members beside it are still applied.
    EXPECT_EQ(s.lang, "en");
    ASSERT_EQ(log->lines().size(), 1u);
    const std::string line = log->lines()[0];
    EXPECT_EQ(line, "Cannot unprotect hf_token in " + settings_file().string() + "; it reads as empty");
    // The prefix is a fixed marker and is cut off first; what remains is the sealed data, which
    // must not reach the log even in this form.
    EXPECT_EQ(line.find(sealed.substr(platform::PROTECTED_PREFIX.size())), std::string::npos);
}

// Unset and empty are different inputs: an empty VELMORA_COMFY_MANAGED switches the flag off,
// while an unset one leaves the file's value.
struct EnvCase {
    std::string_view name;
    std::string variable;
    std::optional<std::string> value;  // nullopt: unset
    std::function<void(const Settings&)> check;
};

class Environment : public ConfigTest, public ::testing::WithParamInterface<EnvCase> {};

TEST_P(Environment, OverridesTheFile) {
    // These values differ from the defaults, so a field left alone can be told from one that was
    // reset: a blank port variable must give 9000, not 7777.
    write_settings(R"({"port": 9000, "comfy_managed": false, "host": "1.2.3.4"})");
    if (GetParam().value) env.set(GetParam().variable, *GetParam().value);
    GetParam().check(load_settings());
}

// Blanks around a value are dropped and a plus sign is accepted, so " 8080 " gives 8080 and
// "+8081" gives 8081, but a port of blanks alone counts as not given. For the flag, "1" and "  Yes
// " mean on, whatever the case of the letters.
INSTANTIATE_TEST_SUITE_P(
    Config, Environment,
    ::testing::Values(EnvCase{"port_with_blanks", "VELMORA_PORT", " 8080 ",
                              [](const Settings& s) { EXPECT_EQ(s.port, 8080); }},
                      EnvCase{"port_signed", "VELMORA_PORT", "+8081",
                              [](const Settings& s) { EXPECT_EQ(s.port, 8081); }},
                      EnvCase{"port_blank_changes_nothing", "VELMORA_PORT", "   ",
                              [](const Settings& s) { EXPECT_EQ(s.port, 9000); }},
                      EnvCase{"host_trimmed", "VELMORA_HOST", " 127.0.0.1 ",
                              [](const Settings& s) { EXPECT_EQ(s.host, "127.0.0.1"); }},
                      EnvCase{"url_slashes_removed", "VELMORA_COMFY_URL", "http://127.0.0.1:8188///",
                              [](const Settings& s) { EXPECT_EQ(s.comfy_url, "http://127.0.0.1:8188"); }},
                      EnvCase{"managed_empty_is_off", "VELMORA_COMFY_MANAGED", "",
                              [](const Settings& s) { EXPECT_FALSE(s.comfy_managed); }},
                      EnvCase{"managed_yes_with_blanks", "VELMORA_COMFY_MANAGED", "  Yes ",
                              [](const Settings& s) { EXPECT_TRUE(s.comfy_managed); }},
                      EnvCase{"managed_one", "VELMORA_COMFY_MANAGED", "1",
                              [](const Settings& s) { EXPECT_TRUE(s.comfy_managed); }},
                      EnvCase{"managed_off_upper", "VELMORA_COMFY_MANAGED", "OFF",
                              [](const Settings& s) { EXPECT_FALSE(s.comfy_managed); }},
                      EnvCase{"managed_unset_keeps_file", "VELMORA_COMFY_MANAGED", std::nullopt,
                              [](const Settings& s) { EXPECT_FALSE(s.comfy_managed); }}),
    [](const auto& i) { return std::string(i.param.name); });

// Stricter than the file, where a port of the wrong type is logged and skipped: here the load
// stops, and 80a is not cut down to 80.
TEST_F(ConfigTest, PortOfLettersFailsTheLoad) {
    env.set("VELMORA_PORT", "80a");
    EXPECT_THROW(load_settings(), ValueError);
}

}  // namespace
}  // namespace velmora::config
