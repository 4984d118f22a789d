/*
 * Seals short texts with a key kept in a file and opens them again, covering the file's mode, its
 * reuse and the inputs that must be refused. The fixture points a store at a path in a temporary
 * folder where no key exists yet, and protecting a non-empty text creates it. A table of lambdas
 * then builds values that the store must answer with nullopt, some by changing the key file or the
 * sealed text after sealing.
 */
#include "platform/secret_store.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

class Secrets : public ::testing::Test {
protected:
    // Declaration order matters: the key path is built from the folder, and the store from the key
    // path.
    testing::TempDir tmp;
    fs::path key_file = tmp.path() / "cfg" / "VelmoraStudio" / "secret.key";
    SecretStore store{key_file};
};

TEST_F(Secrets, ProtectedValueRoundTripsAndHidesThePlainText) {
    const std::string sealed = store.protect("hf_secret_token");
    EXPECT_TRUE(sealed.starts_with(PROTECTED_PREFIX));
    EXPECT_TRUE(store.is_protected(sealed));
    EXPECT_EQ(sealed.find("hf_secret_token"), std::string::npos);
    EXPECT_NE(store.protect("hf_secret_token"), sealed);  // a new nonce each time
    // A second store on the same file opens the value, so the key must come from disk and not from
    // the first store's memory.
    EXPECT_EQ(SecretStore(key_file).unprotect(sealed), "hf_secret_token");
}

TEST_F(Secrets, KeyFileIsOwnerOnlyAndKeptAcrossWrites) {
    store.protect("a");
    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    const auto first = fs::last_write_time(key_file);
    const std::string sealed = store.protect("b");
    // An unchanged time shows that the second call reused the key; a new one would make values
    // sealed earlier unreadable.
    EXPECT_EQ(fs::last_write_time(key_file), first);
    EXPECT_EQ(store.unprotect(sealed), "b");
    // The key is the folder's sole entry, so no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(key_file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Secrets, PlainAndEmptyValuesPassUnchangedWithoutAKey) {
    EXPECT_EQ(store.unprotect("hf_plain"), "hf_plain");
    EXPECT_FALSE(store.is_protected("hf_plain"));
    EXPECT_EQ(store.protect(""), "");
    EXPECT_EQ(store.unprotect(""), "");
    EXPECT_FALSE(fs::exists(key_file));
}

TEST_F(Secrets, DamagedKeyFileIsRefusedForProtecting) {
    fs::create_directories(key_file.parent_path());
    std::ofstream(key_file) << "short";
    // A key file of the wrong size raises an error here, unlike opening, which yields nullopt for
    // the same damage.
    EXPECT_THROW(store.protect("x"), SecretStoreError);
}

TEST(SecretStoreUser, KeyLivesInTheUsersConfigFolder) {
    testing::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(SecretStore::for_current_user().key_file(), fs::path("/cfg/VelmoraStudio/secret.key"));
}

struct OpenCase {
    std::string_view name;
    // Makes the value to open, given the test's store and a second store with
    // its own key.
    std::function<std::string(const SecretStore& mine, const SecretStore& other, const fs::path& key_file)>
        make;
};

// The fixture already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would add a second Test base.
class CannotOpen : public Secrets, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(CannotOpen, YieldsNothing) {
    const SecretStore other(tmp.path() / "other" / "secret.key");
    const std::string value = GetParam().make(store, other, key_file);
    EXPECT_EQ(store.unprotect(value), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Secrets, CannotOpen,
    ::testing::Values(
        OpenCase{"another_users_key",
                 [](auto& mine, auto& other, auto&) {
                     // Gives this store a key of its own first, so the refusal comes from the
                     // wrong key and not from a missing one.
                     mine.protect("own key");
                     return other.protect("tok");
                 }},
        OpenCase{"key_file_missing", [](auto&, auto& other, auto&) { return other.protect("tok"); }},
        OpenCase{"key_file_damaged",
                 [](auto& mine, auto&, const fs::path& key) {
                     std::string v = mine.protect("tok");
                     std::ofstream(key, std::ios::trunc) << "short";
                     return v;
                 }},
        OpenCase{"tampered_text",
                 [](auto& mine, auto&, auto&) {
                     std::string v = mine.protect("tok");
                     char& c = v[PROTECTED_PREFIX.size() + 14];
                     // Picks a letter that differs from the present one, so the text really
                     // changes yet keeps to the base64 alphabet.
                     c = c == 'A' ? 'B' : 'A';
                     return v;
                 }},
        OpenCase{"not_base64", [](auto&, auto&, auto&) { return std::string(PROTECTED_PREFIX) + "!!!!"; }},
        OpenCase{"too_short",
                 [](auto& mine, auto&, auto&) {
                     // The key exists by now, which leaves the length as the cause: eight base64
                     // letters decode to just six bytes.
                     mine.protect("tok");
                     return std::string(PROTECTED_PREFIX) + "AAAAAAAA";
                 }},
        OpenCase{"empty_after_prefix", [](auto&, auto&, auto&) { return std::string(PROTECTED_PREFIX); }}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::platform
