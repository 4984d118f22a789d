// The small pure pieces under the request helpers: percent-decoding, query
// strings, cookies, peer addresses, route patterns, file validators, media
// types and the quiet-sockets log filter.
#include "net/cookies.hpp"
#include "net/file_meta.hpp"
#include "net/mime_types.hpp"
#include "net/request.hpp"
#include "net/route_pattern.hpp"
#include "net/server_log.hpp"
#include "net/url_codec.hpp"

#include <gtest/gtest.h>

namespace velmora::net {
namespace {

// Checks functions and small classes that turn one value into another, so no test needs a loop, a
// socket or a file. Inputs with many variants are kept in tables: a row struct feeds a
// parameterized test, and the row's name becomes the test's name. The remaining tests call the
// code directly and compare exact results, malformed input included. Nothing is shared between
// tests, so their order does not matter.
struct DecodeCase {
    std::string_view name, in, out;
};
class Decode : public ::testing::TestWithParam<DecodeCase> {};
// Bad input is not an error here: broken escapes stay as they are, and bytes that are not UTF-8
// become replacement characters.
TEST_P(Decode, AsPythonUnquote) {
    EXPECT_EQ(percent_decode(GetParam().in), GetParam().out);
}
// EF BF BD is U+FFFD in UTF-8. A sequence cut short gives one of them, so %E2%82 becomes one,
// while the encoded surrogate %ED%A0%80 gives one for each of its three bytes.
INSTANTIATE_TEST_SUITE_P(
    Codec, Decode,
    ::testing::Values(DecodeCase{"plain", "/api/status", "/api/status"},
                      DecodeCase{"utf8", "/caf%C3%A9", "/café"}, DecodeCase{"lower_hex", "%2f%2E%2e", "/.."},
                      DecodeCase{"plus_stays_in_paths", "a+b", "a+b"},
                      DecodeCase{"bad_escape_kept", "100%zz%4", "100%zz%4"},
                      DecodeCase{"invalid_utf8_replaced", "%FF%C3", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      DecodeCase{"truncated_sequence_one_replacement", "%E2%82x", "\xEF\xBF\xBDx"},
                      DecodeCase{"surrogate_refused", "%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Codec, QueryStringsKeepBlanksAndOrder) {
    const QueryParams expected = {{"a", "1"}, {"b", ""}, {"c", ""}, {"a", "x y"}, {"d", "=&"}};
    // The empty piece between the two ampersands adds no entry. Decoding comes after splitting, so
    // %3D%26 ends up as the value "=&" and does not separate anything.
    EXPECT_EQ(parse_qsl("a=1&b=&c&&a=x+y&d=%3D%26"), expected);
    Request req("GET", "/p?limit=5&limit=7&flag", {});
    EXPECT_EQ(req.query("limit"), "7") << "a repeated parameter reads as its last value";
    EXPECT_EQ(req.query_all("limit"), (std::vector<std::string>{"5", "7"}));
    // A parameter without a value is present and empty, which differs from the nullopt of one that
    // is absent.
    EXPECT_EQ(req.query("flag"), "");
    EXPECT_EQ(req.query("none"), std::nullopt);
    EXPECT_EQ(req.path(), "/p");
}

TEST(Codec, CookiesAsBrowsersSendThem) {
    // In the quoted value, \073 is an octal escape: 7 * 8 + 3 = 59, the semicolon, which could not
    // stand there unescaped without ending the cookie.
    Request req("GET", "/",
                {{"Cookie", "velmora_pair=abc; theme=\"dark\\073mode\"; lone; a=1; a=2;  spaced = v w "}});
    EXPECT_EQ(req.cookie("velmora_pair"), "abc");
    EXPECT_EQ(req.cookie("theme"), "dark;mode");
    // A piece without an equals sign is stored as a value under the empty name.
    EXPECT_EQ(req.cookie(""), "lone");
    EXPECT_EQ(req.cookie("a"), "2");
    // Spaces around the name and the value are trimmed, but the one inside the value stays.
    EXPECT_EQ(req.cookie("spaced"), "v w");
    EXPECT_EQ(req.cookie("velmora_embedded"), std::nullopt);
}

TEST(Codec, SetCookieInSimpleCookieForm) {
    Cookie c;
    c.name = "velmora_pair";
    c.value = "tok-_1";
    c.max_age = 31536000;
    c.httponly = true;
    // Path and SameSite were not set above, so they come from the defaults in Cookie.
    EXPECT_EQ(format_set_cookie(c), "velmora_pair=tok-_1; HttpOnly; Max-Age=31536000; Path=/; SameSite=lax");
    c.value = "a b=\"c\"";
    c.max_age.reset();
    c.httponly = false;
    c.samesite = "";
    // Spaces and quotes force the quoted form, with inner quotes escaped by a backslash. An unset
    // max_age and an empty samesite leave out their attributes.
    EXPECT_EQ(format_set_cookie(c), "velmora_pair=\"a b=\\\"c\\\"\"; Path=/");
    c.name = "bad name";
    // A name cannot be quoted as a value can, so a space in it is refused.
    EXPECT_THROW(format_set_cookie(c), std::invalid_argument);
}

TEST(Codec, PeerAddressesUnmapIpv4) {
    // Only the IPv4-mapped form is shortened; the IPv6 and plain IPv4 addresses below come back
    // unchanged.
    EXPECT_EQ(unmap_ipv4("::ffff:192.168.1.20"), "192.168.1.20");
    EXPECT_EQ(unmap_ipv4("::1"), "::1");
    EXPECT_EQ(unmap_ipv4("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(unmap_ipv4("fe80::1"), "fe80::1");
}

struct PatternCase {
    std::string_view name, pattern, path;
    bool matches;
    std::string_view params = "";  // "k=v,k=v"
};
class Pattern : public ::testing::TestWithParam<PatternCase> {};
TEST_P(Pattern, Matches) {
    const auto& c = GetParam();
    PathParams params;
    EXPECT_EQ(RoutePattern(std::string(c.pattern)).match(c.path, &params), c.matches);
    // Parameters are compared only after a match; what a failed match leaves in params is not
    // pinned down.
    if (!c.matches) return;
    std::string joined;
    for (const auto& [k, v] : params) joined += (joined.empty() ? "" : ",") + k + "=" + v;
    EXPECT_EQ(joined, c.params);
}
// A plain parameter takes exactly one segment that is not empty. The path converter takes the
// rest, slashes included, and may be empty, but the slash before it is required: /assets does not
// match /assets/{path:path}.
INSTANTIATE_TEST_SUITE_P(
    Codec, Pattern,
    ::testing::Values(PatternCase{"literal", "/api/status", "/api/status", true},
                      PatternCase{"literal_case_sensitive", "/api/status", "/API/status", false},
                      PatternCase{"one_segment", "/a/{id}/thumb", "/a/42/thumb", true, "id=42"},
                      PatternCase{"segment_not_empty", "/a/{id}/thumb", "/a//thumb", false},
                      PatternCase{"segment_no_slash", "/a/{id}", "/a/1/2", false},
                      PatternCase{"two_params", "/a/{x}/{y}", "/a/1/2", true, "x=1,y=2"},
                      PatternCase{"rest", "/{path:path}", "/x/y/", true, "path=x/y/"},
                      PatternCase{"rest_empty", "/{path:path}", "/", true, "path="},
                      PatternCase{"rest_needs_prefix", "/assets/{path:path}", "/assets", false},
                      PatternCase{"str_converter", "/a/{id:str}", "/a/b", true, "id=b"}),
    [](const auto& i) { return std::string(i.param.name); });

// A parameter must fill a whole segment, a path parameter must come last, and a pattern must start
// with a slash. Breaking these rules throws on construction, before any matching.
TEST(Codec, UnsupportedPatternsAreRefused) {
    for (const char* bad :
         {"api", "/a/{id", "/a/{}", "/a/x{id}", "/a/{id}.png", "/{p:path}/x", "/a/{id:int}"})
        EXPECT_THROW(RoutePattern{bad}, std::invalid_argument) << bad;
}

TEST(Codec, ConditionalRequests) {
    const std::time_t mtime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    EXPECT_EQ(http_date(mtime), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), mtime);
    // The older date form with a full weekday and a two-digit year is not accepted.
    EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), std::nullopt);
    const std::string etag = file_etag(784111777000000001, 42);
    EXPECT_TRUE(not_modified({{"If-None-Match", etag}}, etag, mtime));
    // One match in the list is enough, and the W/ prefix is ignored in the comparison.
    EXPECT_TRUE(not_modified({{"If-None-Match", "\"other\", W/" + etag}}, etag, mtime));
    EXPECT_TRUE(not_modified({{"If-None-Match", "*"}}, etag, mtime));
    EXPECT_FALSE(not_modified({{"If-None-Match", "\"other\""}}, etag, mtime));
    // If-None-Match decides alone when present.
    EXPECT_FALSE(
        not_modified({{"If-None-Match", "\"other\""}, {"If-Modified-Since", http_date(mtime)}}, etag, mtime));
    EXPECT_TRUE(not_modified({{"If-Modified-Since", http_date(mtime)}}, etag, mtime));
    // The file is one second newer than the client's date, so it counts as modified; equal times,
    // as above, do not.
    EXPECT_FALSE(not_modified({{"If-Modified-Since", http_date(mtime - 1)}}, etag, mtime));
    // A date that cannot be parsed is treated as no condition, so the file is sent in full.
    EXPECT_FALSE(not_modified({{"If-Modified-Since", "yesterday"}}, etag, mtime));
}

TEST(Codec, MediaTypesByExtension) {
    EXPECT_EQ(content_type_for("a/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("APP.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("x.webp"), "image/webp");
    EXPECT_EQ(content_type_for("model.glb"), "model/gltf-binary");
    // A name without an extension falls back to plain text.
    EXPECT_EQ(content_type_for("noext"), "text/plain; charset=utf-8");
}

struct QuietCase {
    std::string_view name, text;
    LogLevel level;
    bool kept;
};
class Quiet : public ::testing::TestWithParam<QuietCase> {};
TEST_P(Quiet, Filter) {
    const LogRecord r{std::string(SERVER_LOGGER), GetParam().level, std::string(GetParam().text), 0};
    // True means that the record is kept.
    EXPECT_EQ(QuietSockets::filter(r), GetParam().kept);
}
// The two connection messages are dropped only when the whole text matches, letter case included.
// The refused WebSocket handshake is dropped even at ERROR, so the level does not protect a
// record.
INSTANTIATE_TEST_SUITE_P(
    Codec, Quiet,
    ::testing::Values(QuietCase{"open_dropped", "connection open", LogLevel::INFO, false},
                      QuietCase{"closed_dropped", "connection closed", LogLevel::INFO, false},
                      QuietCase{"only_prefix_kept", "connection open now", LogLevel::INFO, true},
                      QuietCase{"letter_case_kept", "Connection closed", LogLevel::INFO, true},
                      QuietCase{"handshake_dropped_even_at_error", "127.0.0.1:5 - \"WebSocket /api/ws\" 403",
                                LogLevel::ERROR, false},
                      QuietCase{"other_kept", "Listening on http://0.0.0.0:7777", LogLevel::INFO, true}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::net
