// Every size limit answers 413 from its first byte over, and not at the limit
// itself: each route's own body limit, told by the length the request
// declares and counted while a chunked body is read, and the limits on a
// form's parts. Over real sockets to the server program.
#include "controls/routes/preview_input.hpp"
#include "fast/routes/routes.hpp"
#include "jobs/routes/generate.hpp"
#include "library/routes/routes.hpp"
#include "lora/lora_dataset.hpp"
#include "lora/routes/routes.hpp"
#include "model_index/routes/routes_internal.hpp"
#include "net/request.hpp"
#include "projects/routes/routes.hpp"
#include "running_server.hpp"
#include "shared/routes/routes.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace velmora::app {
namespace {

using test::RunningServer;

// The status of one request whose head is written as given, then `body`.
int status_of(int port, const std::string& head, const std::string& body) {
    const int fd = test::connect_loopback(port);
    // 0 stands for no answer, here because no connection was made.
    if (fd < 0) return 0;
    // The given head must end with a line break, since the Host line follows directly.
    // "Connection: close" asks the server to end the connection after its answer, which is what
    // ends the read loop below.
    const std::string req =
        head + "Host: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    // The answer may come before the whole body is written; a refused
    // write is the server having closed after it.
    test::send_all(fd, req + body);
    std::string raw;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // "HTTP/1.1 " is 9 characters long, so the three digits after it are the status. An empty or
    // foreign reply gives 0.
    return raw.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(raw.substr(9, 3)) : 0;
}

std::string head_of(const std::string& method, const std::string& target, const std::string& type) {
    // The blank line that ends the head is left out, so a caller can still add Content-Length or
    // Transfer-Encoding; status_of closes the head.
    return method + " " + target + " HTTP/1.1\r\nContent-Type: " + type + "\r\n";
}

// `bytes` as one chunk, then the end.
std::string chunked(std::size_t bytes) {
    // Chunk sizes are written in hexadecimal: 26 bytes give "1a". The chunk of size 0 then marks
    // the end of the body.
    char size[32];
    std::snprintf(size, sizeof size, "%zx", bytes);
    return std::string(size) + "\r\n" + std::string(bytes, 'x') + "\r\n0\r\n\r\n";
}

class SizeLimits : public ::testing::Test {
protected:
    // Runs once per suite, so all cases of a suite share one server process. Each derived suite
    // starts its own, after the one before it has been deleted.
    static void SetUpTestSuite() { server = new RunningServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static inline RunningServer* server = nullptr;
};

// The limit is the largest size still accepted; the tests go one byte past it.
struct BodyLimit {
    std::string name, method, target, type;
    std::size_t limit;
    bool sent_whole;  // small enough to send the limit and one byte over
};

// WithParamInterface adds only the parameter, because SizeLimits already brings the
// ::testing::Test base and TestWithParam would bring a second one.
class RouteBodyLimit : public SizeLimits, public ::testing::WithParamInterface<BodyLimit> {};

TEST_P(RouteBodyLimit, RefusesFromTheFirstByteOver) {
    const auto& c = GetParam();
    const std::string head = head_of(c.method, c.target, c.type);
    // No body follows the head, so the 413 has to come from the declared length alone. This keeps
    // the check cheap even for the largest limits.
    EXPECT_EQ(status_of(server->port, head + "Content-Length: " + std::to_string(c.limit + 1) + "\r\n", ""),
              413);
    if (!c.sent_whole) return;
    // A chunked request declares no total length, so the server can notice the extra byte only by
    // counting what it reads.
    EXPECT_EQ(status_of(server->port, head + "Transfer-Encoding: chunked\r\n", chunked(c.limit + 1)), 413);
    const int at_limit = status_of(server->port, head + "Content-Length: " + std::to_string(c.limit) + "\r\n",
                                   std::string(c.limit, 'x'));
    // The filler is no valid content for most routes, so another error status is fine here; just
    // the size must not be the reason.
    EXPECT_NE(at_limit, 413);
    // Needed beside the check above, which a lost connection would pass with its 0.
    EXPECT_NE(at_limit, 0);
}

// Most limits are the constants of the routes themselves, so a changed limit is followed without
// an edit here. The one for describe is written out: 64u << 20 is 67108864 bytes, or 64 MiB, and
// has to be kept in step by hand.
INSTANTIATE_TEST_SUITE_P(
    App, RouteBodyLimit,
    ::testing::Values(BodyLimit{"tile", "PUT", "/api/shared/tile/canvas:a", "application/octet-stream",
                                shared::TILE_MAX, true},
                      BodyLimit{"project_picture", "PUT", "/api/projects/main/thumb", "image/png",
                                projects::THUMB_MAX, true},
                      BodyLimit{"work_picture", "PUT", "/api/projects/main/work-thumb?key=k", "image/png",
                                projects::WORK_THUMB_MAX, true},
                      BodyLimit{"mcp", "POST", "/mcp", "application/json", lora::MCP_MAX_BODY, true},
                      BodyLimit{"json_default", "PUT", "/api/shared/doc/canvas", "application/json",
                                net::DEFAULT_MAX_BODY, false},
                      BodyLimit{"generate", "POST", "/api/generate", "multipart/form-data; boundary=b",
                                jobs::MAX_GENERATE_BODY, false},
                      BodyLimit{"library_upload", "POST", "/api/library/upload",
                                "multipart/form-data; boundary=b", library::MAX_UPLOAD_BODY, false},
                      BodyLimit{"lora_upload", "POST", "/api/lora/images", "multipart/form-data; boundary=b",
                                lora::MAX_UPLOAD_BODY, false},
                      BodyLimit{"control_preview", "POST", "/api/control/preview",
                                "multipart/form-data; boundary=b", controls::MAX_PREVIEW_BODY, false},
                      BodyLimit{"describe", "POST", "/api/prompt/describe", "multipart/form-data; boundary=b",
                                64u << 20, false},
                      BodyLimit{"fast_idea", "POST", "/api/fast/idea", "multipart/form-data; boundary=b",
                                fast::MAX_PICTURE_BODY, false},
                      BodyLimit{"fast_live", "POST", "/api/fast/live", "multipart/form-data; boundary=b",
                                fast::MAX_PICTURE_BODY, false},
                      BodyLimit{"lora_preview", "PUT", "/api/loras/preview?name=a.safetensors", "image/png",
                                model_index::detail::MAX_PREVIEW_BODY, false}),
    [](const auto& i) { return i.param.name; });

// A form of one part named `name` holding `size` bytes; a file part when
// `filename` is given.
std::string form_of(const std::string& name, std::size_t size, const std::string& filename = "") {
    std::string disposition = "form-data; name=\"" + name + "\"";
    if (!filename.empty()) disposition += "; filename=\"" + filename + "\"";
    // The delimiter lines use the boundary b, so the request must declare boundary=b. The line
    // break before the closing delimiter belongs to the delimiter, which leaves the part at
    // exactly `size` bytes.
    return "--b\r\nContent-Disposition: " + disposition + "\r\n\r\n" + std::string(size, 'p') +
           "\r\n--b--\r\n";
}

// The limit counts the content of the part alone, without the form around it. An empty filename
// makes a text part, any other a file part.
struct PartLimit {
    std::string name, target, part, filename;
    std::size_t limit;
};

class FormPartLimit : public SizeLimits, public ::testing::WithParamInterface<PartLimit> {};

TEST_P(FormPartLimit, RefusesFromTheFirstByteOver) {
    const auto& c = GetParam();
    // Content-Length covers the whole form and is therefore larger than `size`. The route's body
    // limit must leave room for a part at its limit plus this framing, or the request at the limit
    // would be refused as well.
    const auto send = [&](std::size_t size) {
        const std::string body = form_of(c.part, size, c.filename);
        return status_of(server->port,
                         head_of("POST", c.target, "multipart/form-data; boundary=b") +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n",
                         body);
    };
    EXPECT_EQ(send(c.limit + 1), 413);
    // This form is just one byte shorter than the refused one, so the pair pins the exact edge.
    const int at_limit = send(c.limit);
    EXPECT_NE(at_limit, 413);
    EXPECT_NE(at_limit, 0);
}

// The text limit is read from a default-constructed MultipartLimits, so it follows that default;
// the picture limit is the one of the lora upload.
INSTANTIATE_TEST_SUITE_P(App, FormPartLimit,
                         ::testing::Values(PartLimit{"text_part", "/api/library/upload", "note", "",
                                                     net::MultipartLimits{}.max_field_size},
                                           PartLimit{"lora_picture", "/api/lora/images", "files", "a.png",
                                                     lora::MAX_IMAGE_BYTES}),
                         [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace velmora::app
