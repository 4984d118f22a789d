// Every route declares what its handler reads: the query parameters it looks
// up, the form parts it asks for and whether it reads a JSON body (and the
// fields a working call sends). The reads are recorded while the real route
// table serves requests against the stand-in engine, so a read that the
// declaration misses fails here, whoever wrote the route.
#include "live_app.hpp"

#include "app/openapi.hpp"
#include "core/py.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using test::LiveApp;
using test::ReadAnswer;

// Routes not called with an empty request, because such a call acts outside
// the test (a browser window, an engine restart, an installer, a download).
const std::set<std::string, std::less<>> NOT_SWEPT = {
    "POST /api/launcher/open-studio",   "POST /api/launcher/engine-restart",
    "POST /api/launcher/updates/apply", "POST /api/launcher/updates/download",
    "POST /api/fast/install",           "POST /api/control/install-nodes",
    "POST /api/lora/local/install",     "POST /api/lora/clean/install",
};

// A call that gets past the first checks, so the handler reads further.
struct Call {
    std::string route;  // "METHOD pattern" as registered
    std::string target;
    std::string content_type = {};
    std::string body = {};
    int status = 200;  // the answer a working call gets
};

std::string form(const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string body;
    for (const auto& [name, content] : parts) {
        body += "--B0undary\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (!content.starts_with('{')) body += "; filename=\"" + name + ".png\"\r\nContent-Type: image/png";
        body += "\r\n\r\n" + content + "\r\n";
    }
    return body + "--B0undary--\r\n";
}

const std::string MULTIPART = "multipart/form-data; boundary=B0undary";
const std::string JSON_TYPE = "application/json";

// An 8 x 8 grey PNG.
const std::string& png() {
    static const std::string bytes = [] {
        const unsigned char data[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                      0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08,
                                      0x08, 0x02, 0x00, 0x00, 0x00, 0x4b, 0x6d, 0x29, 0xdc, 0x00, 0x00, 0x00,
                                      0x0f, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x68, 0xc0, 0x01, 0x18,
                                      0x86, 0x96, 0x04, 0x00, 0x82, 0xf3, 0x60, 0x01, 0x9c, 0xee, 0x0f, 0x24,
                                      0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
        return std::string(reinterpret_cast<const char*>(data), sizeof data);
    }();
    return bytes;
}

std::vector<Call> calls() {
    return {
        {"GET /api/workflow", "/api/workflow?id=builtin:sdxl"},
        {"PUT /api/settings", "/api/settings", JSON_TYPE, R"({"lang": "en", "workflow_dirs": []})"},
        {"POST /api/generate", "/api/generate", MULTIPART,
         form({{"payload", R"({"workflow_id": "builtin:sdxl", "values": {"prompt": "a fox", "denoise": 1},)"
                           R"( "count": 2, "controls": [{"enabled": false}]})"},
               {"image:canvas", png()},
               {"mask:canvas", png()},
               {"control:0", png()}})},
    };
}

std::string key(const net::Route& r) {
    return r.method + " " + r.pattern.text();
}

// The route's pattern with every parameter filled in.
std::string target_of(const net::Route& r) {
    std::string out;
    bool in_param = false;
    for (char c : r.pattern.text()) {
        if (c == '{') in_param = true;
        if (!in_param) out += c;
        if (c == '}') {
            in_param = false;
            out += "x0";
        }
    }
    return out;
}

bool declares_part(const net::RouteDoc& doc, std::string_view name) {
    for (const auto& f : doc.form)
        if (form_name_matches(f.name, name)) return true;
    return false;
}

bool declares_query(const net::RouteDoc& doc, std::string_view name) {
    for (const auto& f : doc.query)
        if (f.name == name) return true;
    return false;
}

// The reads `a` recorded that `route` does not declare, as text.
std::vector<std::string> undeclared(const net::Route& route, const ReadAnswer& a) {
    const net::RouteDoc& doc = route.options.doc;
    std::vector<std::string> out;
    for (const auto& q : a.reads.query)
        if (!declares_query(doc, q)) out.push_back("query " + q);
    for (const auto& p : a.reads.form)
        if (!declares_part(doc, p)) out.push_back("form part " + p);
    if (a.reads.json && !doc.json) out.push_back("a JSON body");
    return out;
}

class RouteReads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app_ = std::make_unique<LiveApp>(); }
    static void TearDownTestSuite() { app_.reset(); }

    static const net::Route& route(const std::string& k) {
        for (const auto& r : app_->router.routes())
            if (key(r) == k) return r;
        throw std::invalid_argument("no route " + k);
    }

    static void expect_declared(const net::Route& r, const ReadAnswer& a, const std::string& call) {
        const auto missing = undeclared(r, a);
        if (missing.empty()) return;
        std::string list;
        for (const auto& m : missing) list += "\n  " + m;
        ADD_FAILURE() << call << " reads, undeclared:" << list;
    }

    static inline std::unique_ptr<LiveApp> app_;
};

// Each route once with nothing: a handler reads its declared parameters
// before it refuses a request that lacks them.
TEST_F(RouteReads, EveryRouteCalledEmptyDeclaresWhatItReads) {
    int swept = 0;
    for (const auto& r : app_->router.routes()) {
        if (r.kind != net::Route::Kind::http || !r.options.include_in_schema || NOT_SWEPT.contains(key(r)))
            continue;
        const ReadAnswer a = app_->call(r.method, target_of(r));
        expect_declared(r, a, key(r) + " (empty)");
        ++swept;
    }
    EXPECT_GT(swept, 100);
}

// Working calls: the handler gets past its first checks and reads the rest.
TEST_F(RouteReads, WorkingCallsDeclareWhatTheyReadAndSend) {
    for (const Call& c : calls()) {
        SCOPED_TRACE(c.route);
        const net::Route& r = route(c.route);
        const std::string method = c.route.substr(0, c.route.find(' '));
        const ReadAnswer a = app_->call(method, c.target, c.content_type, c.body);
        EXPECT_EQ(a.status, c.status) << a.body;
        expect_declared(r, a, c.route);
        // The fields a working JSON call sends are the declared body's.
        if (c.content_type != JSON_TYPE) continue;
        ASSERT_TRUE(r.options.doc.json);
        const JsonObject* props = get_object(r.options.doc.json->as_object(), "properties");
        const Json sent = parse(c.body);
        for (const auto& [k, v] : sent.as_object())
            EXPECT_TRUE(props && props->contains(k)) << "body field " << std::string(k) << " is not declared";
    }
}

// The recording itself: a read the declaration lacks is caught.
TEST(RouteReadsHook, CatchesAnUndeclaredRead) {
    net::Router router;
    router.get("/q",
               [](net::Request& req) -> asio::awaitable<net::Response> {
                   co_return net::Response::text(req.query("secret").value_or(""));
               },
               {.doc = {.query = {{"open", net::schema::str()}}}});
    net::RequestReads reads;
    net::Request req("GET", "/q?open=1&secret=2", {{"Host", "127.0.0.1"}});
    req.set_reads(&reads);
    boost::asio::io_context io;
    net::run_awaitable(io, router.handle(req));
    const ReadAnswer a{200, "", reads};
    EXPECT_EQ(undeclared(router.routes().front(), a), std::vector<std::string>{"query secret"});
}

}  // namespace
}  // namespace velmora::app
