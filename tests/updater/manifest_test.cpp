// The signed bytes, the signature wrapper and the schema check of the update
// manifest.
#include "updater/manifest.hpp"
#include "updater/errors.hpp"
#include "updater/test_signer.hpp"

#include <gtest/gtest.h>

namespace velmora::updater {
namespace {

using testing::b64url;
using testing::sign_manifest;
using testing::TestSigner;

// Expected texts are Python's
//   json.dumps(d, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
// of json.loads(input) with the top-level "sig" popped, captured with python3.
struct CanonicalCase {
    // The name becomes the test's suffix, so it has to consist of letters, digits and underscores.
    std::string name, input, expected;
};
class CanonicalBytes : public ::testing::TestWithParam<CanonicalCase> {};

// The comparison is byte for byte, because a signature covers these bytes: one different space,
// digit or escape would make a manifest signed elsewhere fail.
TEST_P(CanonicalBytes, EqualPythonsSortedCompactDump) {
    EXPECT_EQ(canonical_manifest_bytes(parse(GetParam().input).as_object()), GetParam().expected);
}

// Floats stay recognisable as floats (1.0, not 1) and take exponent form from 1e16 up and below
// 0.0001, so 1E2 becomes 100.0 and 1e-05 stays. 18446744073709551615 is 2^64-1, beyond a signed
// 64-bit integer, and must not turn into a float. Keys sort by code point: U+FFFF comes before the
// emoji, where an order by UTF-16 units would put the emoji's surrogates first. Control characters
// below 0x20 are escaped, but 0x7f, U+2028 and the slash are written as they are.
INSTANTIATE_TEST_SUITE_P(
    Manifest, CanonicalBytes,
    ::testing::Values(
        CanonicalCase{"top_sig_dropped", R"({"b":1,"a":2,"sig":"x"})", R"({"a":2,"b":1})"},
        CanonicalCase{"nested_sig_kept",
                      R"({"nested":{"sig":"kept","z":[3,2,1],"a":null},"t":true,"f":false})",
                      R"({"f":false,"nested":{"a":null,"sig":"kept","z":[3,2,1]},"t":true})"},
        CanonicalCase{
            "floats",
            R"({"f":[0.5,1.0,1e-05,1e16,1e+16,0.1,-0.0,1.5e300,2.5e-300,100.0,1E2,0.000123,0.0001,)"
            R"(12345678901234567890.0,3.141592653589793,1e22,5e-324]})",
            R"({"f":[0.5,1.0,1e-05,1e+16,1e+16,0.1,-0.0,1.5e+300,2.5e-300,100.0,100.0,0.000123,0.0001,)"
            R"(1.2345678901234567e+19,3.141592653589793,1e+22,5e-324]})"},
        CanonicalCase{
            "integers",
            R"({"i":[0,-1,123456789012345678,9223372036854775807,-9223372036854775808,18446744073709551615]})",
            R"({"i":[0,-1,123456789012345678,9223372036854775807,-9223372036854775808,18446744073709551615]})"},
        CanonicalCase{"non_ascii",
                      R"({"ключ":"значение","日本":"語","emoji":"😀","esc":"\u00e9\ud83d\ude00"})",
                      R"({"emoji":"😀","esc":"é😀","ключ":"значение","日本":"語"})"},
        CanonicalCase{"control_chars", R"({"c":"\u0000\u0001\b\f\n\r\t\u001f\u007f\"\\/\u2028"})",
                      R"({"c":"\u0000\u0001\b\f\n\r\t\u001f)"
                      "\x7f"
                      R"(\"\\/)"
                      "\u2028"
                      R"("})"},
        CanonicalCase{"key_order_by_code_point",
                      R"({"a":1,"B":2,"é":3,"aa":4,"":5,"\u00ff":6,"\uffff":7,"😀":8,"Z":9})",
                      "{\"\":5,\"B\":2,\"Z\":9,\"a\":1,\"aa\":4,\"é\":3,\"ÿ\":6,\"\uffff\":7,\"😀\":8}"},
        CanonicalCase{"empty_containers", R"({"o":{},"l":[],"s":"","n":null})",
                      R"({"l":[],"n":null,"o":{},"s":""})"},
        CanonicalCase{"repeated_key_last_wins", R"({"a":1,"b":0,"a":2})", R"({"a":2,"b":0})"},
        CanonicalCase{"white_space_ignored",
                      "{ \"update\" : { \"url\" : \"https://x/a.exe\" ,\n \"sha256\":\"AB\" } "
                      ",\t\"version\":\"1.0.0\" }",
                      R"({"update":{"sha256":"AB","url":"https://x/a.exe"},"version":"1.0.0"})"}),
    [](const auto& info) { return info.param.name; });

TEST(Base64Url, StrictDecoding) {
    EXPECT_EQ(_b64url_decode_strict("AQID"), std::string("\x01\x02\x03"));
    // Three characters give 18 bits: two bytes, with the last two bits dropped. The values here
    // are 62, 63 and 60, hence fb ff.
    EXPECT_EQ(_b64url_decode_strict("-_8"), std::string("\xfb\xff"));
    // Padding, the + and / of the standard alphabet, white space, non-ASCII bytes and the empty
    // text are each refused with the same message.
    for (const auto* bad : {"", "AQ==", "a+b", "a/b", "AQ ID", "AQ\nID", "\xc3\xa9"}) {
        try {
            _b64url_decode_strict(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "invalid_base64url") << bad;
        }
    }
    EXPECT_THROW(_b64url_decode_strict("AQIDB"), ValueError);  // one more than a multiple of four
    // The unused low bits of the last character are ignored.
    EXPECT_EQ(_b64url_decode_strict("AR"), _b64url_decode_strict("AQ"));
}

// The valid, unsigned base of the tests below. Each call parses it afresh, so changing one result
// does not touch another.
JsonObject sample_manifest() {
    return parse(
               R"({"version":"1.2.0","channel":"beta","min_required_version":"","published_at":"2024-06-01",)"
               R"("notes_en":"Fixes","notes_ru":"Исправления «ошибок»","assets3d_version":1,)"
               R"("update":{"url":"https://dl.example/VelmoraStudio-1.2.0.exe","mirror_url":"",)"
               R"("size_bytes":1024,"sha256":")" +
               std::string(64, 'a') + R"("}})")
        .as_object();
}

// GoogleTest builds a new fixture for each test, so each has its own signer and freshly signed
// manifest, and edits stay within one test.
class Signature : public ::testing::Test {
protected:
    TestSigner signer;
    JsonObject manifest = sample_manifest();
    void SetUp() override { sign_manifest(manifest, signer); }
    // Checks against this fixture's key; verify_manifest_signature without a key argument uses the
    // build's own.
    bool verifies(const Json& m) { return verify_manifest_signature(m, signer.public_raw()); }
    Json with_sig(std::string sig) {
        JsonObject m = manifest;
        m["sig"] = std::move(sig);
        return m;
    }
};

TEST_F(Signature, HoldsForTheManifestAsParsedWhateverItsText) {
    EXPECT_TRUE(verifies(manifest));
    // Other member order, other white space, \u escapes for the non-ASCII text.
    const std::string reordered =
        std::string("{ \"sig\" : \"") + std::string(manifest.at("sig").as_string()) +
        R"(", "update": {"sha256": ")" + std::string(64, 'a') +
        R"(", "size_bytes": 1024, "mirror_url": "", "url": "https://dl.example/VelmoraStudio-1.2.0.exe"},)"
        "\n\t\"notes_ru\": \"\\u0418\\u0441\\u043f\\u0440\\u0430\\u0432\\u043b\\u0435\\u043d\\u0438\\u044f "
        "\\u00ab\\u043e\\u0448\\u0438\\u0431\\u043e\\u043a\\u00bb\", "
        R"("notes_en": "Fixes", "published_at": "2024-06-01", "assets3d_version": 1, )"
        R"("min_required_version": "", "channel": "beta", "version": "1.2.0"})";
    // Parsing drops the spacing and resolves the escapes, and the canonical form sorts the
    // members, so both texts lead to the same signed bytes.
    EXPECT_TRUE(verifies(parse(reordered)));
    EXPECT_NE(canonical_manifest_bytes(manifest).find("Исправления «ошибок»"), std::string::npos);
}

TEST_F(Signature, FailsForAnyChangeOrWrongKey) {
    JsonObject changed = manifest;
    changed["version"] = "1.2.1";
    EXPECT_FALSE(verifies(changed));
    EXPECT_FALSE(verify_manifest_signature(manifest, TestSigner().public_raw()));
    // Nine bytes where a 32-byte key is needed: the result is false and not an exception.
    EXPECT_FALSE(verify_manifest_signature(manifest, std::string("not a key")));
    EXPECT_FALSE(verify_manifest_signature(manifest, std::string(32, '\xff')));  // y >= p
    EXPECT_FALSE(verify_manifest_signature(Json(parse("[1,2]")), signer.public_raw()));
    // This build's own key (none by default) did not sign it.
    EXPECT_FALSE(verify_manifest_signature(manifest));
}

TEST_F(Signature, WrapperRefusesBadSigTextsWithoutRaising) {
    const std::string sig(manifest.at("sig").as_string());
    // A 64-byte signature has 512 bits, and at 6 bits a character that takes 86 characters without
    // padding.
    ASSERT_EQ(sig.size(), 86u);
    const std::string standard = [&] {
        std::string s = sig;
        for (char& ch : s) ch = ch == '-' ? '+' : (ch == '_' ? '/' : ch);
        return s;
    }();
    EXPECT_FALSE(verifies(with_sig(sig + "==")));
    // A signature that happens to contain neither - nor _ reads the same in both alphabets and
    // would verify, so the check is skipped then. Without this condition the test would fail for
    // such a signature.
    if (standard != sig) {
        EXPECT_FALSE(verifies(with_sig(standard)));
    }
    // 85 characters are 21 groups of four and one left over, a length that cannot be decoded.
    EXPECT_FALSE(verifies(with_sig(sig.substr(0, 85))));
    // This text is well-formed base64url, but it stands for 63 bytes, and the next one for 65. The
    // refusal has to come from the length of the signature, not from its alphabet.
    EXPECT_FALSE(verifies(with_sig(b64url(signer.sign(canonical_manifest_bytes(manifest)).substr(0, 63)))));
    EXPECT_FALSE(verifies(with_sig(b64url(signer.sign(canonical_manifest_bytes(manifest)) + "x"))));
    EXPECT_FALSE(verifies(with_sig(" " + sig)));
    JsonObject m = manifest;
    // A null, an empty text, a number and an absent member must each give false, since sig has to
    // be read before anything in the manifest is verified.
    m["sig"] = nullptr;
    EXPECT_FALSE(verifies(m));
    m["sig"] = "";
    EXPECT_FALSE(verifies(m));
    m["sig"] = 5;
    EXPECT_FALSE(verifies(m));
    erase_key(m, "sig");
    EXPECT_FALSE(verifies(m));
}

TEST_F(Signature, UnusedLowBitsOfTheLastCharacterDoNotMatter) {
    const std::string sig(manifest.at("sig").as_string());
    // 86 characters carry 516 bits for 512: the last character's low 4 bits are unused.
    static constexpr std::string_view ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string twin = sig;
    // Flips the low four bits of the 6-bit value: A (0) becomes P (15), Q (16) becomes f (31). The
    // text changes, the 64 decoded bytes do not.
    twin.back() = ALPHABET[ALPHABET.find(sig.back()) ^ 0x0F];
    EXPECT_EQ(_b64url_decode_strict(twin), _b64url_decode_strict(sig));
    EXPECT_TRUE(verifies(with_sig(twin)));
}

// A base manifest with top-level members replaced by `patch` (and members of
// "update" by its "update" object); the text "<absent>" removes a member.
Json patched(std::string_view patch_text) {
    JsonObject m = sample_manifest();
    const Json patch = parse(patch_text);
    for (const auto& [key, value] : patch.as_object()) {
        // Merges when both sides are objects. Otherwise the patch replaces the whole member, so an
        // "update" of [] puts a list there, while {"url":""} changes the URL and keeps the size
        // and digest.
        if (key == "update" && value.is_object() && m["update"].is_object()) {
            for (const auto& [ukey, uvalue] : value.as_object()) {
                if (uvalue.is_string() && uvalue.as_string() == "<absent>") {
                    erase_key(m["update"].as_object(), ukey);
                } else {
                    m["update"].as_object()[ukey] = uvalue;
                }
            }
        } else if (value.is_string() && value.as_string() == "<absent>") {
            erase_key(m, key);
        } else {
            m[key] = value;
        }
    }
    return m;
}

// The channel comes last and has a default, so a row can leave it out, and then no particular
// channel is requested.
struct Refusal {
    std::string name, patch, code, message;
    std::optional<std::string> expected_channel = std::nullopt;
};
class SchemaRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(SchemaRefuses, WithCodeAndText) {
    const auto& c = GetParam();
    try {
        validate_manifest_schema(patched(c.patch), c.expected_channel);
        ADD_FAILURE() << "accepted";
    } catch (const UpdateManifestError& e) {
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

const std::string SHA_OK = std::string(64, 'a');

// Apart from channel_mismatch, which keeps the base and requests another channel, each row spoils
// one member of an otherwise accepted manifest, so the refusal can be traced to it. An absent and
// a null channel both read None; a text is quoted, a number is not. The base has an empty
// mirror_url, which is allowed, but one of spaces is refused as an empty URL. For size_bytes,
// null, true, 10.0 and "10" do not count as integers, nor does false for assets3d_version.
INSTANTIATE_TEST_SUITE_P(
    Manifest, SchemaRefuses,
    ::testing::Values(
        Refusal{"version_absent", R"({"version":"<absent>"})", "invalid_manifest",
                "Missing manifest version"},
        Refusal{"version_number", R"({"version":5})", "invalid_manifest", "Missing manifest version"},
        Refusal{"version_blank", R"({"version":" \t "})", "invalid_manifest", "Missing manifest version"},
        Refusal{"version_latest", R"({"version":"latest"})", "invalid_manifest",
                "Invalid version: Invalid SemVer string: 'latest'"},
        Refusal{"version_empty_identifier", R"({"version":"1.0.0-a..b"})", "invalid_manifest",
                "Invalid version: Empty prerelease identifier in '1.0.0-a..b'"},
        Refusal{"channel_absent", R"({"channel":"<absent>"})", "invalid_manifest", "Invalid channel: None"},
        Refusal{"channel_null", R"({"channel":null})", "invalid_manifest", "Invalid channel: None"},
        Refusal{"channel_capital", R"({"channel":"Beta"})", "invalid_manifest", "Invalid channel: 'Beta'"},
        Refusal{"channel_spaced", R"({"channel":"beta "})", "invalid_manifest", "Invalid channel: 'beta '"},
        Refusal{"channel_number", R"({"channel":5})", "invalid_manifest", "Invalid channel: 5"},
        Refusal{"channel_mismatch", "{}", "channel_mismatch",
                "Manifest channel 'beta' does not match requested 'stable'", "stable"},
        Refusal{"minimum_number", R"({"min_required_version":5})", "invalid_manifest",
                "min_required_version must be a string"},
        Refusal{"minimum_invalid", R"({"min_required_version":"x"})", "invalid_manifest",
                "Invalid min_required_version: Invalid SemVer string: 'x'"},
        Refusal{"update_absent", R"({"update":"<absent>"})", "invalid_manifest", "Missing 'update' object"},
        Refusal{"update_list", R"({"update":[]})", "invalid_manifest", "Missing 'update' object"},
        Refusal{"url_empty", R"({"update":{"url":""}})", "invalid_url", "Empty update download URL"},
        Refusal{"url_absent", R"({"update":{"url":"<absent>"}})", "invalid_url", "Empty update download URL"},
        Refusal{"url_number", R"({"update":{"url":5}})", "invalid_url",
                "Unsupported update URL scheme or host: '5'"},
        Refusal{"url_plain_http", R"({"update":{"url":"http://dl.example/a.exe"}})", "invalid_url",
                "Plaintext http:// is only allowed on loopback hosts: 'http://dl.example/a.exe'"},
        Refusal{"mirror_spaces", R"({"update":{"mirror_url":"   "}})", "invalid_url",
                "Empty update download URL"},
        Refusal{"mirror_ftp", R"({"update":{"mirror_url":"ftp://m.example/a.exe"}})", "invalid_url",
                "Unsupported update URL scheme or host: 'ftp://m.example/a.exe'"},
        Refusal{"sha_absent", R"({"update":{"sha256":"<absent>"}})", "invalid_manifest",
                "Invalid or missing update.sha256"},
        Refusal{"sha_short", R"({"update":{"sha256":"abc"}})", "invalid_manifest",
                "Invalid or missing update.sha256"},
        Refusal{"sha_not_hex", R"({"update":{"sha256":")" + std::string(64, 'g') + R"("}})",
                "invalid_manifest", "Invalid or missing update.sha256"},
        Refusal{"sha_number", R"({"update":{"sha256":5}})", "invalid_manifest",
                "Invalid or missing update.sha256"},
        Refusal{"size_true", R"({"update":{"size_bytes":true}})", "invalid_manifest",
                "Invalid update.size_bytes"},
        Refusal{"size_negative", R"({"update":{"size_bytes":-1}})", "invalid_manifest",
                "Invalid update.size_bytes"},
        Refusal{"size_float", R"({"update":{"size_bytes":10.0}})", "invalid_manifest",
                "Invalid update.size_bytes"},
        Refusal{"size_text", R"({"update":{"size_bytes":"10"}})", "invalid_manifest",
                "Invalid update.size_bytes"},
        Refusal{"size_null", R"({"update":{"size_bytes":null}})", "invalid_manifest",
                "Invalid update.size_bytes"},
        Refusal{"assets_false", R"({"assets3d_version":false})", "invalid_manifest",
                "Invalid assets3d_version"},
        Refusal{"assets_negative", R"({"assets3d_version":-1})", "invalid_manifest",
                "Invalid assets3d_version"},
        Refusal{"assets_fraction", R"({"assets3d_version":1.5})", "invalid_manifest",
                "Invalid assets3d_version"}),
    [](const auto& info) { return info.param.name; });

TEST(Schema, RefusesANonObjectAndAttachesTheCause) {
    try {
        validate_manifest_schema(Json(parse("[]")));
        ADD_FAILURE();
    } catch (const UpdateManifestError& e) {
        EXPECT_EQ(e.code, "invalid_manifest");
        EXPECT_STREQ(e.what(), "Manifest must be a JSON object");
    }
    try {
        validate_manifest_schema(patched(R"({"version":"latest"})"));
        ADD_FAILURE();
    } catch (const UpdateManifestError& e) {
        try {
            // Throws the attached exception if there is one and otherwise just returns, so the
            // next line marks a missing cause.
            std::rethrow_if_nested(e);
            ADD_FAILURE() << "no cause";
        } catch (const ValueError& cause) {
            EXPECT_STREQ(cause.what(), "Invalid SemVer string: 'latest'");
        }
    }
}

TEST(Schema, NormalisesWithoutChangingTheInput) {
    // Mixes padded texts, nulls, other types, absent members and unknown ones, which are
    // converted, filled in, carried over or dropped instead of refused.
    const Json input =
        patched(R"({"version":" 1.2.0 ","min_required_version":null,"published_at":"<absent>",)"
                R"("notes_en":5,"notes_ru":0,"assets3d_version":"<absent>","requires_full_installer":1,)"
                R"("extra":{"k":[1]},"sig":"kept",)"
                R"("update":{"url":"  https://dl.example/a.exe ","mirror_url":null,"size_bytes":"<absent>",)"
                R"("sha256":"  )" +
                std::string(64, 'A') + R"( ","other":true}})");
    const Json before = input;
    const JsonObject out = validate_manifest_schema(input, std::string("beta"));
    EXPECT_EQ(input, before);
    // The version, URL and digest are trimmed, and the digest is put in lower case. Notes become
    // text: 5 gives "5", but 0 gives an empty text. An absent size_bytes becomes 0 and an absent
    // assets3d_version becomes 1. Unknown top-level members and sig are kept, while "other" inside
    // update is dropped. Top-level members that were absent come at the end, and the comparison as
    // text makes this order count.
    const std::string expected =
        R"({"version":"1.2.0","channel":"beta","min_required_version":"","notes_en":"5","notes_ru":"",)"
        R"("update":{"url":"https://dl.example/a.exe","mirror_url":"","size_bytes":0,"sha256":")" +
        std::string(64, 'a') +
        R"("},"requires_full_installer":1,"extra":{"k":[1]},"sig":"kept","published_at":"","assets3d_version":1})";
    EXPECT_EQ(dumps_compact(out), expected);
}

TEST(Schema, AcceptsWhatTheRulesAllow) {
    EXPECT_NO_THROW(validate_manifest_schema(patched("{}")));
    // An empty requested channel counts as no request, so the beta manifest passes.
    EXPECT_NO_THROW(validate_manifest_schema(patched("{}"), std::string("")));
    EXPECT_NO_THROW(validate_manifest_schema(patched(R"({"channel":"stable"})"), std::string("stable")));
    // An absent minimum, like the blank one below, means that none is set; a text with content has
    // to be a valid version.
    EXPECT_NO_THROW(validate_manifest_schema(patched(R"({"min_required_version":"<absent>"})")));
    EXPECT_NO_THROW(validate_manifest_schema(patched(R"({"min_required_version":"  "})")));
    EXPECT_NO_THROW(
        validate_manifest_schema(patched(R"({"update":{"size_bytes":0,"mirror_url":"<absent>"}})")));
    // Plain http is accepted for a loopback host, with a port too.
    EXPECT_NO_THROW(validate_manifest_schema(patched(R"({"update":{"url":"http://127.0.0.1:8080/a.exe"}})")));
    EXPECT_EQ(validate_manifest_schema(patched(R"({"assets3d_version":3})")).at("assets3d_version"), Json(3));
}

}  // namespace
}  // namespace velmora::updater
