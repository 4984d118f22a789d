#include "library/routes/routes_fixture.hpp"
#include "support/loopback_server.hpp"

#include "core/py.hpp"
#include "net/http_error.hpp"

#include <boost/asio/steady_timer.hpp>

#include <zlib.h>

#include <atomic>
#include <stdexcept>

namespace velmora::library {
namespace {

namespace t = testing;
using t::Reply;
using t::RoutesTest;
using velmora::test::LoopbackServer;
using velmora::test::ReceivedRequest;
using velmora::test::FieldList;
using velmora::test::write_answer;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void expect_refusal(const Reply& r, int status, std::string_view detail) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(velmora::parse(r.body).at("detail"), Json(detail)) << r.body;
}

class UploadUrl : public RoutesTest {
protected:
    // The time-out is handed on to the fixture, so that a derived class can shorten it before the
    // routes are registered.
    explicit UploadUrl(std::chrono::milliseconds url_timeout = std::chrono::seconds(30))
        : RoutesTest(url_timeout) {}
    // Wraps the address in a proper JSON object. post_body sends any text as it is, for bodies
    // that are malformed or lack the url.
    Reply post(const std::string& url) { return post_body(dumps_compact(JsonObject{{"url", url}})); }
    Reply post_body(std::string body) {
        return call("POST", "/api/library/upload-url", t::JSON_BODY, std::move(body));
    }

    // Adds the scripted server's port to the address, since a plain http link would go to port 80.
    std::string at(const LoopbackServer& s, std::string_view path, std::string_view host = "site.test") {
        return "http://" + std::string(host) + ":" + std::to_string(s.port()) + std::string(path);
    }
};

TEST_F(UploadUrl, FetchesThroughTheCheckedAddressAndNamesThePictureByTheFinalAddress) {
    const std::string png = t::rgb_png(10, 6);
    // The first answer redirects with a relative Location, which must be resolved against the same
    // host and port. The second calls a PNG text/plain, so the picture has to be recognised by its
    // bytes.
    LoopbackServer s(server.loop().context(), [png](const ReceivedRequest& req, tcp::socket& sock) {
        if (req.target == "/start")
            return write_answer(sock, 302, {{"Location", "/images/cat.png?size=2"}}, "");
        return write_answer(sock, 200, {{"Content-Type", "text/plain"}}, png);
    });
    // "site.test" resolves only through the check's resolver: the client
    // must connect to the address the check returned.
    const Reply r = post("  " + at(s, "/start") + "  ");
    ASSERT_EQ(r.status, 200) << r.body;
    const Json item = t::body_json(r);
    // The name is the last part of the final path, without ?size=2. The name start from the first
    // address is not used.
    EXPECT_EQ(item.at("prompt"), "cat.png");
    EXPECT_EQ(item.at("kind"), "upload");
    ASSERT_EQ(s.requests().size(), 2u);
    EXPECT_EQ(s.requests()[1].target, "/images/cat.png?size=2");
    EXPECT_EQ(s.requests()[1].header("User-Agent"), "Mozilla/5.0 Velmora");
    // The connection goes to the checked address, but the Host header must still name the site as
    // the link wrote it.
    EXPECT_EQ(s.requests()[1].header("Host"), "site.test:" + std::to_string(s.port()));
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("type"), "item");
    EXPECT_EQ(sent[0].at("item"), item);
}

TEST_F(UploadUrl, FollowsFiveRedirectsAndRefusesTheSixth) {
    const std::string png = t::rgb_png(4, 4);
    // "/ok/N" and "/far/N" redirect to N + 1; "/ok/5" is the picture, "/far/5"
    // one more redirect answer, without a Location.
    LoopbackServer s(server.loop().context(), [png](const ReceivedRequest& req, tcp::socket& sock) {
        // Splits "/ok/3" into the prefix "/ok/" and the number 3. Even steps answer 301 and odd
        // ones 308, so both kinds of redirect are followed.
        const auto slash = req.target.rfind('/');
        const std::string prefix = req.target.substr(0, slash + 1);
        const int n = std::stoi(req.target.substr(slash + 1));
        if (n == 5)
            return prefix == "/ok/" ? write_answer(sock, 200, {}, png) : write_answer(sock, 307, {}, "");
        return write_answer(sock, n % 2 ? 308 : 301, {{"Location", prefix + std::to_string(n + 1)}}, "");
    });
    const Reply five = post(at(s, "/ok/0"));
    ASSERT_EQ(five.status, 200) << five.body;
    // Steps 0 to 4 are the five redirects allowed, and the sixth request fetches the picture,
    // whose name is the last part of /ok/5.
    EXPECT_EQ(t::body_json(five).at("prompt"), "5");
    const std::size_t before = s.requests().size();
    // The sixth redirect has no Location, yet the answer speaks of too many redirects. The limit
    // is therefore checked before the missing header, which would otherwise give "The site
    // answered 307".
    expect_refusal(post(at(s, "/far/0")), 502, "Too many redirects");
    // Six requests: the first one and one for each of the five redirects followed.
    EXPECT_EQ(s.requests().size() - before, 6u);
}

TEST_F(UploadUrl, NamesByPathOrHost) {
    const std::string png = t::rgb_png(4, 4);
    LoopbackServer s(server.loop().context(), [png](const ReceivedRequest&, tcp::socket& sock) {
        return write_answer(sock, 200, {}, png);
    });
    // A slash at the end of the path is ignored. With no path at all, the host and port serve as
    // the name.
    EXPECT_EQ(t::body_json(post(at(s, "/gallery/"))).at("prompt"), "gallery");
    EXPECT_EQ(t::body_json(post(at(s, ""))).at("prompt"), Json("site.test:" + std::to_string(s.port())));
    // The query is cut off before the last slash is looked for, so "/y" does not become the name,
    // and %20 is kept undecoded.
    EXPECT_EQ(name_from_url("https://x.org/a%20b.png?x=/y"), "a%20b.png");
}

TEST_F(UploadUrl, ChecksEveryRedirectTargetAfterClosingTheAnswer) {
    // Both first addresses are allowed, so each refusal can come only from checking the redirect's
    // target.
    LoopbackServer s(server.loop().context(), [](const ReceivedRequest& req, tcp::socket& sock) {
        if (req.target == "/private")
            return write_answer(sock, 302, {{"Location", "http://10.1.2.3/x.png"}}, "");
        return write_answer(sock, 302, {{"Location", "ftp://site.test/x.png"}}, "");
    });
    expect_refusal(post(at(s, "/private")), 403, "Forbidden target address");
    expect_refusal(post(at(s, "/ftp")), 400, "Only http(s) links");
    // One request per post: the redirect was answered and nothing further reached this server.
    EXPECT_EQ(s.requests().size(), 2u);
    EXPECT_TRUE(events().empty());
}

TEST_F(UploadUrl, ReportsWhatTheSiteAnswered) {
    LoopbackServer s(server.loop().context(), [](const ReceivedRequest& req, tcp::socket& sock) {
        // A 302 without a Location cannot be followed and a 304 is no redirect, so both are
        // reported as the site's answer. The path /gone falls through to the 404 at the end.
        if (req.target == "/moved") return write_answer(sock, 302, {}, "");
        if (req.target == "/same") return write_answer(sock, 304, {}, "");
        if (req.target == "/page")
            return write_answer(sock, 200, {{"Content-Type", "text/html"}}, "<html></html>");
        return write_answer(sock, 404, {}, "nothing");
    });
    expect_refusal(post(at(s, "/moved")), 502, "The site answered 302");
    expect_refusal(post(at(s, "/same")), 502, "The site answered 304");
    expect_refusal(post(at(s, "/gone")), 502, "The site answered 404");
    expect_refusal(post(at(s, "/page")), 415, "Not an image");
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(lib.list().empty());
}

TEST_F(UploadUrl, CapsTheBodyAtFortyMebibytes) {
    // A real picture padded with a private ancillary chunk to the exact cap.
    const std::string base = t::rgb_png(4, 4);
    // IEND has no data, so it takes exactly 12 bytes: length, type and checksum of 4 each. It has
    // to stay last, so the padding goes in before it.
    const std::string iend = base.substr(base.size() - 12);
    // The new chunk adds 12 bytes of its own to the padding. The total is base.size() + 12 + pad,
    // which this value makes equal to MAX_URL_IMAGE.
    const std::size_t pad = MAX_URL_IMAGE - base.size() - 12;
    const std::string exact =
        base.substr(0, base.size() - 12) + t::chunk("prVt", std::string(pad, 'x')) + iend;
    ASSERT_EQ(exact.size(), MAX_URL_IMAGE);
    LoopbackServer s(server.loop().context(), [exact](const ReceivedRequest& req, tcp::socket& sock) {
        return write_answer(sock, 200, {}, req.target == "/exact" ? exact : exact + "!");
    });
    // The cap itself is still allowed. One more byte, the "!" after the picture, gives 413.
    const Reply ok = post(at(s, "/exact"));
    EXPECT_EQ(ok.status, 200) << ok.body;
    expect_refusal(post(at(s, "/over")), 413, "The image is too large");
    EXPECT_EQ(lib.list().size(), 1u);
}

// `data` in the gzip format.
std::string gzipped(const std::string& data) {
    z_stream z{};
    // Window bits of 15 select the largest window, and adding 16 makes zlib write a gzip header
    // and trailer instead of its own.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the most that the output can take, so one call with Z_FINISH is enough.
    // It needs the initialised stream, because the bound depends on its settings.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // The result is kept and checked only after deflateEnd, so the stream's memory is released on
    // failure too. total_out is read before that call.
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

TEST_F(UploadUrl, UndoesTheContentEncodingAndCapsTheDecodedBytes) {
    const std::string png = t::rgb_png(8, 5);
    // A picture whose decoded size passes the cap by one byte, from a
    // compressed body of a few dozen kilobytes.
    const std::string base = t::rgb_png(4, 4);
    const std::string iend = base.substr(base.size() - 12);
    // Taking off 11 instead of 12 makes the picture exactly one byte longer than MAX_URL_IMAGE.
    // The zeros compress to very little, so a cap on the received bytes alone would let it
    // through.
    const std::string over = base.substr(0, base.size() - 12) +
                             t::chunk("prVt", std::string(MAX_URL_IMAGE - base.size() - 11, '\0')) + iend;
    const std::string gz_png = gzipped(png);
    const std::string gz_over = gzipped(over);
    // The handler refers to gz_over and gz_png, which are declared before the server and so
    // outlive it.
    LoopbackServer s(server.loop().context(), [&](const ReceivedRequest& req, tcp::socket& sock) {
        const FieldList gzip{{"Content-Type", "image/png"}, {"Content-Encoding", "gzip"}};
        return write_answer(sock, 200, gzip, req.target == "/bomb" ? gz_over : gz_png);
    });
    const Reply ok = post(at(s, "/cat.png"));
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(t::body_json(ok).at("width"), 8);
    // The client has to offer gzip itself, or a site would have no reason to send it.
    EXPECT_TRUE(s.requests()[0].header("Accept-Encoding").value_or("").find("gzip") != std::string::npos);
    expect_refusal(post(at(s, "/bomb")), 413, "The image is too large");
    // The one item is the small picture. Nothing of the oversized one was stored.
    EXPECT_EQ(lib.list().size(), 1u);
}

class SilentSite : public UploadUrl {
protected:
    // 1.5 seconds is well below the 5 seconds the site stays silent, so the client's time-out must
    // come first.
    SilentSite() : UploadUrl(std::chrono::milliseconds(1500)) {}
};

TEST_F(SilentSite, GivesUpAfterItsTimeOut) {
    LoopbackServer s(server.loop().context(),
                     [](const ReceivedRequest&, tcp::socket& sock) -> asio::awaitable<bool> {
                         // Waits on a timer rather than sleeping, because the handler shares its
                         // context with the gallery's server and blocking it would hold up both.
                         // as_tuple returns a cancelled wait as a value instead of throwing.
                         asio::steady_timer wait(sock.get_executor(), std::chrono::seconds(5));
                         co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
                         co_return false;
                     });
    const Reply r = post(at(s, "/slow"));
    EXPECT_EQ(r.status, 502);
    // Only the beginning is compared; the rest of the message depends on the error.
    EXPECT_TRUE(std::string(velmora::parse(r.body).at("detail").as_string())
                    .starts_with("Could not download the image: "))
        << r.body;
}

TEST_F(UploadUrl, RefusesBadAddressesBeforeAnyRequest) {
    // Declared before the server, whose handler refers to it, so that the counter outlives the
    // handler.
    std::atomic<int> hits = 0;
    LoopbackServer s(server.loop().context(), [&hits](const ReceivedRequest&, tcp::socket& sock) {
        ++hits;
        return write_answer(sock, 200, {}, "");
    });
    const std::string port = std::to_string(s.port());
    // A missing, null, numeric or empty url is treated as an address with the wrong scheme and
    // gets 400. A body that is no object, further down, gets 422.
    for (const std::string& body : {std::string("{}"), std::string(R"({"url": null})"),
                                    std::string(R"({"url": 5})"), std::string(R"({"url": ""})")})
        expect_refusal(post_body(body), 400, "Only http(s) links");
    // The last two have no scheme and no host, which are refused with the same text as a foreign
    // scheme.
    for (const std::string url : {"ftp://site.test/a.png", "file:///etc/passwd", "data:image/png;base64,AAAA",
                                  "site.test/a.png", "http:///a.png"})
        expect_refusal(post(url), 400, "Only http(s) links");
    expect_refusal(post("http://unknown.test/a.png"), 400, "Cannot resolve host");
    expect_refusal(post("http://mixed.test:" + port + "/a.png"), 403, "Forbidden target address");
    for (const std::string host : {"10.1.2.3", "192.168.1.10", "[::1]", "[::ffff:192.168.1.10]", "[fe80::1]"})
        expect_refusal(post("http://" + host + ":" + port + "/a.png"), 403, "Forbidden target address");
    // Checked before the last post below, which does reach the server.
    EXPECT_EQ(hits.load(), 0);
    EXPECT_EQ(post_body("[]").status, 422);
    // Capitals in the scheme are fine.
    EXPECT_EQ(post("HTTP://site.test:" + port + "/a.png").status, 415);
}

struct IpCase {
    std::string name;
    std::string ip;
    bool forbidden;
};
class ForbiddenIp : public ::testing::TestWithParam<IpCase> {};

TEST_P(ForbiddenIp, RefusesEveryAddressThatIsNotGloballyReachable) {
    EXPECT_EQ(_is_forbidden_ip(GetParam().ip), GetParam().forbidden);
}

INSTANTIATE_TEST_SUITE_P(
    PublicUrl, ForbiddenIp,
    ::testing::Values(
        IpCase{"loopback", "127.0.0.1", true}, IpCase{"private_10", "10.1.2.3", true},
        IpCase{"private_172", "172.16.0.1", true}, IpCase{"private_192", "192.168.1.10", true},
        IpCase{"link_local", "169.254.169.254", true}, IpCase{"shared", "100.64.0.1", true},
        IpCase{"unspecified", "0.0.0.0", true}, IpCase{"multicast", "224.0.0.1", true},
        IpCase{"reserved", "240.0.0.1", true}, IpCase{"broadcast", "255.255.255.255", true},
        IpCase{"documentation", "198.51.100.7", true}, IpCase{"benchmark", "198.18.0.1", true},
        IpCase{"v6_loopback", "::1", true}, IpCase{"v6_unspecified", "::", true},
        IpCase{"v6_link_local", "fe80::1", true}, IpCase{"v6_zone", "fe80::1%eth0", true},
        IpCase{"v6_unique_local", "fc00::1", true}, IpCase{"v6_site_local", "fec0::1", true},
        IpCase{"v6_multicast", "ff02::1", true}, IpCase{"v6_documentation", "2001:db8::1", true},
        IpCase{"v6_6to4", "2002:c0a8:101::1", true}, IpCase{"v6_teredo", "2001:0:4136::1", true},
        IpCase{"v6_nat64", "64:ff9b::a01:203", true}, IpCase{"mapped_private", "::ffff:192.168.1.10", true},
        IpCase{"mapped_public", "::ffff:8.8.8.8", false}, IpCase{"public_v4", "8.8.8.8", false},
        IpCase{"public_v4_b", "93.184.216.34", false}, IpCase{"anycast_exception", "192.0.0.9", false},
        IpCase{"public_v6", "2606:4700:4700::1111", false},
        IpCase{"v6_registry_exception", "2001:4:112::1", false}),
    [](const auto& info) { return info.param.name; });

TEST(PublicUrl, ANonAddressIsAnInvalidValue) {
    // Text that is no address throws instead of returning true or false, so callers must resolve
    // host names first. The leading zero in 010 is refused too, since some parsers read it as
    // octal.
    EXPECT_THROW(_is_forbidden_ip("example.com"), ValueError);
    EXPECT_THROW(_is_forbidden_ip("010.1.1.1"), ValueError);
}

TEST(PublicUrl, TheRealResolverRefusesNumericAndLocalHosts) {
    asio::io_context io;
    for (const std::string url :
         {"http://127.0.0.1/a", "http://2130706433/a", "https://[::1]:8443/", "http://localhost/"})
        try {
            net::run_awaitable(io, _validate_public_url(url));
            // Reached only if nothing was thrown. An exception of another type is not caught here
            // and fails the test as well.
            ADD_FAILURE() << url << " passed";
        } catch (const net::HttpError& e) {
            EXPECT_EQ(e.status(), 403) << url;
        }
    // A literal address needs no name server. Port 443 comes from the scheme, which is recognised
    // in capitals too.
    const auto target = net::run_awaitable(io, _validate_public_url("HTTPS://8.8.8.8/x"));
    EXPECT_EQ(target.port, 443);
    EXPECT_EQ(target.addresses, (std::vector<std::string>{"8.8.8.8"}));
}

}  // namespace
}  // namespace velmora::library
