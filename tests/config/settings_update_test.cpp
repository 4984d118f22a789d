/*
 * Checks how a patch changes a Settings record and how the record is then saved. A record from
 * load_settings goes through update_settings, which checks the patch as a whole, applies it,
 * merges the editable fields into the JSON already on disk and writes the file; the tests read
 * that file back as text, as JSON or through a second load. The schema tests hold the declared
 * patch and public schemas to the same fields and to what apply_settings_patch accepts. EDITABLE
 * is the shared list of field names, and its order matters.
 */
#include "config/settings.hpp"

#include "config/config_fixture.hpp"
#include "core/py.hpp"
#include "platform/secret_store.hpp"

#include <sys/stat.h>

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

// Throws on malformed text, so reading back a damaged file ends the test with an error.
Json parse_json(const std::string& text) {
    return boost::json::parse(text);
}

// Boost.JSON objects keep the order of insertion as long as nothing is erased, so the result shows
// the order of the members in the file, not just which ones exist.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> keys;
    for (const auto& m : j.as_object()) keys.emplace_back(m.key());
    return keys;
}

// The order is that of a freshly written file and of the patch schema, and comparisons depend on
// it. Host and port are absent because a patch cannot change them. A new editable setting has to
// be added here at its proper place.
const std::vector<std::string> EDITABLE = {"comfy_url",
                                           "workflow_dirs",
                                           "use_comfy_workflows",
                                           "comfy_managed",
                                           "comfy_install_dir",
                                           "comfy_extra_args",
                                           "gpu_profile",
                                           "server_mode",
                                           "lang",
                                           "update_channel",
                                           "sd15_negative_embeddings",
                                           "sd15_positive_embeddings",
                                           "hf_token",
                                           "civitai_token",
                                           "openrouter_token"};

TEST_F(ConfigTest, FirstUpdateCreatesTheFolderAndWritesTheEditableFields) {
    Settings s = load_settings();
    // Even an empty patch writes the file, and it creates the missing folder on the way.
    update_settings(s, JsonObject{});
    EXPECT_EQ(read_settings(),
              "{\n"
              "  \"comfy_url\": \"http://127.0.0.1:8188\",\n"
              "  \"workflow_dirs\": [],\n"
              "  \"use_comfy_workflows\": true,\n"
              "  \"comfy_managed\": true,\n"
              "  \"comfy_install_dir\": \"\",\n"
              "  \"comfy_extra_args\": \"\",\n"
              "  \"gpu_profile\": \"auto\",\n"
              "  \"server_mode\": false,\n"
              "  \"lang\": \"ru\",\n"
              "  \"update_channel\": \"auto\",\n"
              "  \"sd15_negative_embeddings\": [\n"
              "    \"easynegative\",\n"
              "    \"badhandv4\"\n"
              "  ],\n"
              "  \"sd15_positive_embeddings\": [],\n"
              "  \"hf_token\": \"\",\n"
              "  \"civitai_token\": \"\",\n"
              "  \"openrouter_token\": \"\"\n"
              "}");
    struct stat st {};
    ASSERT_EQ(::stat(settings_file().c_str(), &st), 0);
    // The mask drops the file type bits. 0600 lets just the owner read and write, which matters
    // because the file can hold tokens.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(tmp.path() / "cfg"));  // no token, no key
}

TEST_F(ConfigTest, TokensAreStoredProtectedAndNonAsciiUnescaped) {
    Settings s = load_settings();
    // The lang value is any text here, not one of a fixed set, so its non-ASCII bytes can show
    // that the writer keeps UTF-8 and does not turn it into escapes.
    update_settings(s, JsonObject{{"hf_token", "hf_abc123"}, {"lang", "\xd1\x80\xd1\x83"}});
    const std::string text = read_settings();
    EXPECT_EQ(text.find("hf_abc123"), std::string::npos);
    EXPECT_NE(text.find("\"lang\": \"\xd1\x80\xd1\x83\""), std::string::npos);
    const Json stored = parse_json(text);
    EXPECT_TRUE(std::string(stored.at("hf_token").as_string()).starts_with(platform::PROTECTED_PREFIX));
    // An empty token is stored as empty text without the prefix, so there is nothing to protect
    // and nothing to open later.
    EXPECT_EQ(stored.at("civitai_token"), Json(""));

    // The round trip: protected on disk, plain again after a load, while the record that was saved
    // has kept its plain token throughout.
    const Settings again = load_settings();
    EXPECT_EQ(again.hf_token, "hf_abc123");
    EXPECT_EQ(s.hf_token, "hf_abc123");
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(ConfigTest, MergeKeepsTheFilesOrderAndOtherMembers) {
    write_settings(
        R"({"zzz": {"keep": 1}, "lang": "en", "port": 8080, "host": "1.2.3.4", "hf_token": "plain"})");
    Settings s = load_settings();
    // Port, host and data_dir are not editable. The patch passes over them without an error, and
    // the file keeps 8080 and 1.2.3.4.
    update_settings(s, JsonObject{{"gpu_profile", "cuda"}, {"port", 1}, {"host", "x"}, {"data_dir", "/y"}});
    const Json stored = parse_json(read_settings());
    // Members already in the file keep their places, even unknown ones such as zzz. The missing
    // editable fields are appended in the order of EDITABLE, so comfy_url comes right after
    // hf_token; lang and hf_token are skipped below because they are present already.
    std::vector<std::string> expected = {"zzz", "lang", "port", "host", "hf_token"};
    for (const auto& k : EDITABLE) {
        if (k != "lang" && k != "hf_token") expected.push_back(k);
    }
    EXPECT_EQ(keys_of(stored), expected);
    EXPECT_EQ(stored.at("zzz"), parse_json(R"({"keep": 1})"));
    EXPECT_EQ(stored.at("port"), Json(8080));
    EXPECT_EQ(stored.at("host"), Json("1.2.3.4"));
    EXPECT_EQ(stored.at("lang"), Json("en"));
    EXPECT_EQ(stored.at("gpu_profile"), Json("cuda"));
    EXPECT_EQ(s.port, 8080);
    EXPECT_EQ(s.host, "1.2.3.4");
    EXPECT_EQ(load_settings().hf_token, "plain");  // rewritten protected
}

TEST_F(ConfigTest, PatchOfOnlyPortChangesNothingButRewritesTheFile) {
    write_settings(R"({"zzz": 1})");
    Settings s = load_settings();
    // Set on the record itself, not through the patch. The writer takes all editable fields from
    // the record, so "en" reaches the file although the patch names only port.
    s.lang = "en";
    update_settings(s, JsonObject{{"port", 1234}});
    EXPECT_EQ(s.port, 7777);
    const Json stored = parse_json(read_settings());
    std::vector<std::string> expected = {"zzz"};
    expected.insert(expected.end(), EDITABLE.begin(), EDITABLE.end());
    EXPECT_EQ(keys_of(stored), expected);
    EXPECT_EQ(stored.at("lang"), Json("en"));
}

// Text that does not parse leaves nothing to merge with, so the outcome has the same members as a
// first write.
TEST_F(ConfigTest, CorruptFileIsReplacedByTheEditableFieldsOnly) {
    write_settings("{not json");
    Settings s = load_settings();
    update_settings(s, JsonObject{});
    EXPECT_EQ(keys_of(parse_json(read_settings())), EDITABLE);
}

// After the load the record no longer tells an environment value from a file value, so the next
// save stores it: "off" ends up as false in the file. Where the patch names the same field, the
// patch wins, and its URL loses the trailing slashes as well.
TEST_F(ConfigTest, EnvironmentOverridesReachTheFileWithTheNextUpdate) {
    env.set("VELMORA_COMFY_URL", "http://10.0.0.5:8188/");
    env.set("VELMORA_COMFY_MANAGED", "off");
    Settings s = load_settings();
    update_settings(s, JsonObject{{"comfy_url", "http://127.0.0.1:8188///"}});
    EXPECT_EQ(s.comfy_url, "http://127.0.0.1:8188");
    const Json stored = parse_json(read_settings());
    EXPECT_EQ(stored.at("comfy_url"), Json("http://127.0.0.1:8188"));
    EXPECT_EQ(stored.at("comfy_managed"), Json(false));
}

struct ChannelCase {
    std::string_view name;
    // Held as JSON and not as text, so that a case can pass null.
    Json value;
    std::string stored;
};

class PatchChannel : public ConfigTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(PatchChannel, IsNormalised) {
    Settings s = load_settings();
    update_settings(s, JsonObject{{"update_channel", GetParam().value}});
    EXPECT_EQ(s.update_channel, GetParam().stored);
    EXPECT_EQ(parse_json(read_settings()).at("update_channel"), Json(GetParam().stored));
}

// " STABLE " is trimmed and lowered to stable, and null or empty text means auto. An unknown name
// is a different matter: the loader turns it into auto, but a patch is refused for it.
INSTANTIATE_TEST_SUITE_P(Config, PatchChannel,
                         ::testing::Values(ChannelCase{"stable_upper_blanks", Json(" STABLE "), "stable"},
                                           ChannelCase{"null_is_auto", Json(nullptr), "auto"},
                                           ChannelCase{"empty_is_auto", Json(""), "auto"},
                                           ChannelCase{"beta", Json("beta"), "beta"}),
                         [](const auto& i) { return std::string(i.param.name); });

struct RefusedCase {
    std::string_view name;
    std::string patch;
    std::string message;
};

class RefusedPatch : public ConfigTest, public ::testing::WithParamInterface<RefusedCase> {};

// Two cases put a valid lang before the bad member. It must stay "ru", so the whole patch has to
// be checked before the first field is assigned.
TEST_P(RefusedPatch, ChangesNeitherRecordNorFile) {
    Settings s = load_settings();
    try {
        update_settings(s, parse_json(GetParam().patch).as_object());
        // Not FAIL, which would return at once: the checks of the record and the file below still
        // run.
        ADD_FAILURE() << "accepted";
    } catch (const SettingError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
        // The refused setting is the one the text starts with.
        EXPECT_EQ(e.field(), GetParam().message.substr(0, GetParam().message.find(' ')));
    }
    EXPECT_EQ(s.lang, "ru");
    EXPECT_EQ(s.update_channel, "auto");
    // The refusal comes before the write, so no file appears.
    EXPECT_FALSE(fs::exists(settings_file()));
}

// A refused text is quoted in the message and a number is not: 'nightly' against 5. Nothing is
// converted, so 0 is no flag and one number spoils a list of texts.
INSTANTIATE_TEST_SUITE_P(
    Config, RefusedPatch,
    ::testing::Values(RefusedCase{"unknown_channel", R"({"lang": "en", "update_channel": "nightly"})",
                                  "update_channel must be one of ('auto', 'beta', 'stable'), got 'nightly'"},
                      RefusedCase{"number_channel", R"({"update_channel": 5})",
                                  "update_channel must be one of ('auto', 'beta', 'stable'), got 5"},
                      RefusedCase{"text_for_list", R"({"lang": "en", "workflow_dirs": "/w"})",
                                  "workflow_dirs must be a list of texts"},
                      RefusedCase{"number_in_list", R"({"sd15_positive_embeddings": ["a", 1]})",
                                  "sd15_positive_embeddings must be a list of texts"},
                      RefusedCase{"number_for_flag", R"({"comfy_managed": 0})",
                                  "comfy_managed must be true or false"},
                      RefusedCase{"null_token", R"({"hf_token": null})", "hf_token must be text"},
                      RefusedCase{"number_for_text", R"({"lang": 5})", "lang must be text"}),
    [](const auto& i) { return std::string(i.param.name); });

// One value of each type a property's schema declares: every member of a set,
// else a value of its type.
std::vector<Json> declared_values(const JsonObject& schema) {
    std::vector<Json> out;
    // A union: the recursion collects the values of each alternative, so text or null yields both
    // "x" and null.
    if (const Json* alternatives = schema.if_contains("anyOf")) {
        for (const Json& alt : alternatives->as_array()) {
            for (Json& v : declared_values(alt.as_object())) out.push_back(std::move(v));
        }
        return out;
    }
    // Must come before the look at the type, because "x" would fit a text type without being a
    // member of the set.
    if (const Json* members = schema.if_contains("enum")) {
        return {members->as_array().begin(), members->as_array().end()};
    }
    const std::string_view type = schema.at("type").as_string();
    if (type == "string") out.emplace_back("x");
    if (type == "boolean") out.emplace_back(false);
    if (type == "array") out.push_back(JsonArray{"x"});
    if (type == "null") out.emplace_back(nullptr);
    // A type not named above yields no values, so a setting of a new type needs its own line here
    // to be tried.
    return out;
}

TEST_F(ConfigTest, PatchSchemaNamesTheEditableFieldsAndTheChannels) {
    const Json schema = settings_patch_schema();
    const JsonObject& properties = schema.at("properties").as_object();
    EXPECT_EQ(keys_of(properties), EDITABLE);
    EXPECT_EQ(properties.at("update_channel").at("enum"), parse_json(R"(["auto", "beta", "stable"])"));
}

TEST_F(ConfigTest, PublicSchemaRequiresEveryMemberOfPublicInItsOrder) {
    Settings s = load_settings();
    s.hf_token = "hf_secret";
    const Json shown = s.public_();
    const Json schema = public_settings_schema();
    // Order is compared along with the names. The required list must match it too, so a member
    // added to public_() has to be added to the schema at the same position.
    EXPECT_EQ(keys_of(schema.at("properties")), keys_of(shown));
    EXPECT_EQ(schema.at("required"), Json(boost::json::value_from(keys_of(shown))));
    EXPECT_EQ(schema.at("properties").at("has_hf_token").at("type"), "boolean");
    EXPECT_EQ(schema.at("properties").at("update_channel").at("enum"),
              parse_json(R"(["auto", "beta", "stable"])"));
    EXPECT_EQ(schema.at("properties").at("workflow_dirs").at("items").at("type"), "string");
}

TEST_F(ConfigTest, PatchTakesEveryValueItsSchemaDeclaresAndRefusesOtherTypes) {
    const Json schema = settings_patch_schema();
    for (const auto& property : schema.at("properties").as_object()) {
        const std::string name(property.key());
        for (const Json& value : declared_values(property.value().as_object())) {
            // A fresh record for each value keeps an earlier value from influencing the next one.
            Settings s;
            EXPECT_NO_THROW(apply_settings_patch(s, JsonObject{{name, value}})) << name << " " << value;
        }
        Settings s;
        // 0.5 is neither text, flag, list nor null, so it has to be refused for every editable
        // field, in a form that can be caught as ValueError.
        EXPECT_THROW(apply_settings_patch(s, JsonObject{{name, 0.5}}), ValueError) << name;
    }
}

TEST_F(ConfigTest, NullEngineFolderInAPatchMeansTheDefault) {
    Settings s = load_settings();
    // Starts from another value, so the empty text at the end comes from the patch and is not
    // simply the untouched default. Null is accepted for this field, while a token refuses it.
    s.comfy_install_dir = "/old";
    update_settings(s, parse_json(R"({"comfy_install_dir": null})").as_object());
    EXPECT_EQ(s.comfy_install_dir, "");
    EXPECT_EQ(parse_json(read_settings()).at("comfy_install_dir"), Json(""));
}

TEST_F(ConfigTest, FailedWriteKeepsTheNewValuesAndTheOldFile) {
    const fs::path blocker = tmp.path() / "blocker";
    // A plain file stands where a folder is needed, so creating the data folder below it fails
    // even for a user whom permission bits would not stop.
    std::ofstream(blocker) << "x";
    env.set("VELMORA_DATA_DIR", (blocker / "data").string());
    Settings s = load_settings();
    EXPECT_THROW(update_settings(s, JsonObject{{"lang", "en"}}), fs::filesystem_error);
    // The patch is applied before the write and is not rolled back when the write fails, so the
    // record is then ahead of the disk.
    EXPECT_EQ(s.lang, "en");
}

}  // namespace
}  // namespace velmora::config
