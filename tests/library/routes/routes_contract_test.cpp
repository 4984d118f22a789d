// The answers the gallery routes give besides their main one are the ones
// their API description declares.
#include "library/routes/routes_fixture.hpp"

namespace velmora::library {
namespace {

namespace t = testing;
using t::Reply;
using t::RoutesTest;

// One request that must be refused. pattern finds the route's description in the router, while
// target is what is actually sent, with a real id in place of {item_id}.
struct RefusalCase {
    std::string name;
    std::string method;
    std::string pattern;  // the route, as registered
    std::string target;
    std::string body;
    int status;
    std::string detail;
};

class DeclaredRefusal : public RoutesTest, public ::testing::WithParamInterface<RefusalCase> {};

// The route registered for `method` and `pattern`; throws without one.
const net::Route& route_of(const net::Router& router, const std::string& method, const std::string& pattern) {
    for (const auto& r : router.routes())
        if (r.method == method && r.pattern.text() == pattern) return r;
    // Throwing makes a mistyped or renamed pattern fail the test with the route's name in the
    // message.
    throw std::runtime_error("no route " + method + " " + pattern);
}

// Status and description must match in the same answer. The status alone would not do: the
// upload-url route refuses with 400 for two reasons, a wrong scheme and an unknown host.
bool declares(const net::Route& r, int status, std::string_view description) {
    const auto& answers = r.options.doc.answers;
    return std::any_of(answers.begin(), answers.end(), [&](const net::Answer& a) {
        return a.status == status && a.description == description;
    });
}

TEST_P(DeclaredRefusal, IsAnsweredAndDeclared) {
    const RefusalCase& c = GetParam();
    // The upload route reads a form, so its body is wrapped as a file part. The other routes get
    // the body as it stands with a JSON content type.
    const bool multipart = c.pattern == "/api/library/upload";
    const Reply r = call(c.method, c.target, multipart ? t::MULTIPART : t::JSON_BODY,
                         multipart ? t::multipart("file", "notes.txt", c.body) : c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(t::body_json(r).at("detail"), Json(c.detail)) << r.body;
    // The detail sent to the client doubles as the declared description, so changing the wording
    // on one side alone fails here.
    EXPECT_TRUE(declares(route_of(router, c.method, c.pattern), c.status, c.detail));
}

// Has the form of a real id, 12 hex digits, but each test starts with an empty library, so nothing
// is found under it.
const std::string NO_ITEM = "/api/library/0123456789ab";

INSTANTIATE_TEST_SUITE_P(
    Library, DeclaredRefusal,
    ::testing::Values(
        RefusalCase{"item", "GET", "/api/library/{item_id}", NO_ITEM, "", 404, "Not found"},
        RefusalCase{"image", "GET", "/api/library/{item_id}/image", NO_ITEM + "/image", "", 404, "Not found"},
        RefusalCase{"mask", "GET", "/api/library/{item_id}/mask", NO_ITEM + "/mask", "", 404, "Not found"},
        RefusalCase{"thumb", "GET", "/api/library/{item_id}/thumb", NO_ITEM + "/thumb", "", 404, "Not found"},
        RefusalCase{"patch", "PATCH", "/api/library/{item_id}", NO_ITEM, "{}", 404, "Not found"},
        RefusalCase{"delete", "DELETE", "/api/library/{item_id}", NO_ITEM, "", 404, "Not found"},
        RefusalCase{"zip_without_ids", "POST", "/api/library/download-zip", "/api/library/download-zip", "{}",
                    400, "No items selected"},
        RefusalCase{"zip_without_files", "POST", "/api/library/download-zip", "/api/library/download-zip",
                    R"({"ids": ["0123456789ab"]})", 404, "No files found"},
        RefusalCase{"upload_of_text", "POST", "/api/library/upload", "/api/library/upload", "just words", 415,
                    "Not an image"},
        RefusalCase{"url_scheme", "POST", "/api/library/upload-url", "/api/library/upload-url",
                    R"({"url": "ftp://site.test/cat.png"})", 400, "Only http(s) links"},
        RefusalCase{"url_unknown_host", "POST", "/api/library/upload-url", "/api/library/upload-url",
                    R"({"url": "http://unknown.test/cat.png"})", 400, "Cannot resolve host"},
        RefusalCase{"url_private_host", "POST", "/api/library/upload-url", "/api/library/upload-url",
                    R"({"url": "http://10.1.2.3/cat.png"})", 403, "Forbidden target address"}),
    [](const auto& info) { return info.param.name; });

// A file route asked again with the entity tag of its last answer.
TEST_F(RoutesTest, FileRoutesAnswerAndDeclareNotModified) {
    const std::string id = add();
    for (const std::string file : {"image", "thumb"}) {
        SCOPED_TRACE(file);
        const std::string target = "/api/library/" + id + "/" + file;
        const auto etag = call("GET", target).header("ETag");
        // The tag is dereferenced in the next request, so the test has to stop here if the header
        // is missing.
        ASSERT_TRUE(etag);
        EXPECT_EQ(call("GET", target, {{"If-None-Match", *etag}}).status, 304);
        const auto& answers = route_of(router, "GET", "/api/library/{item_id}/" + file).options.doc.answers;
        // Only the status is compared, since a 304 has no detail that could be matched with a
        // description.
        EXPECT_TRUE(std::any_of(answers.begin(), answers.end(),
                                [](const net::Answer& a) { return a.status == 304; }));
    }
}

}  // namespace
}  // namespace velmora::library
