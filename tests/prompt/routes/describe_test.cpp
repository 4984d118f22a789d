#include "prompt/pictures.hpp"
#include "prompt/routes/fixture.hpp"
#include "prompt/text_graph.hpp"

#include "core/base64.hpp"
#include "image/png_builder.hpp"
#include "image/png_chunks.hpp"

namespace velmora::prompt::test {
namespace {

constexpr std::string_view DESCRIBE = "/api/prompt/describe";
// The boundary must be the one that form() writes.
const net::test::Fields MULTIPART{{"Content-Type", "multipart/form-data; boundary=XyZ"}};

// Builds a body with a single part. The content is added as raw bytes, so pictures with zero bytes
// in them arrive whole.
std::string form(const std::string& name, const std::optional<std::string>& filename,
                 std::string_view content) {
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    // Without a file name the part is an ordinary text field, which the route must not accept as a
    // picture, even when it is called "file".
    if (filename) body += "; filename=\"" + *filename + "\"";
    body += "\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += content;
    body += "\r\n--XyZ--\r\n";
    return body;
}

std::string small_png() {
    return encode(plain(6, 4, {10, 20, 30}), ".png");
}

// A "remote site" on loopback.
class Site {
public:
    Site() : server_(router_) {
        router_.get("/img", [](net::Request&) -> asio::awaitable<net::Response> {
            co_return net::Response::bytes(small_png(), "image/png");
        });
        router_.get("/html", [](net::Request&) -> asio::awaitable<net::Response> {
            co_return net::Response::html("<html><body>not a picture</body></html>");
        });
        router_.get("/missing", [](net::Request&) -> asio::awaitable<net::Response> {
            co_return net::Response::json(JsonObject{}, 404);
        });
        router_.get("/created", [](net::Request&) -> asio::awaitable<net::Response> {
            // The status is 203, whatever the path says: a success other than 200 must be accepted
            // too.
            co_return net::Response::bytes(small_png(), "image/png", 203);
        });
        // /r/<n> redirects n times before the picture.
        router_.get("/r/{n}", [](net::Request& req) -> asio::awaitable<net::Response> {
            const int n = std::stoi(req.path_param("n"));
            // /r/3 leads to /r/2, then /r/1, then /img, which makes three redirects. A value of 1
            // or less goes straight to the picture.
            co_return net::Response::redirect(n <= 1 ? "/img" : "/r/" + std::to_string(n - 1), 302);
        });
        router_.get("/deep/rel", [](net::Request&) -> asio::awaitable<net::Response> {
            // Seen from /deep/rel this relative target means /img, so the client has to resolve it
            // against the address it just fetched.
            co_return net::Response::redirect("../img", 301);
        });
        router_.get("/private", [](net::Request&) -> asio::awaitable<net::Response> {
            // The first address is allowed and the target is private, so the address check has to
            // be repeated after a redirect.
            co_return net::Response::redirect("http://10.1.2.3/img", 307);
        });
    }
    std::string url(std::string_view path, std::string_view host = "site.test") const {
        return "http://" + std::string(host) + ":" + std::to_string(server_.port()) + std::string(path);
    }

private:
    net::test::ServerLogCapture quiet_;
    // Declared before the server, which is given the router on construction.
    net::Router router_;
    net::test::ServerFixture server_;
};

struct DescribeCase {
    std::string_view name;
    bool multipart;
    std::string body;  // a "SITE" in it becomes the site's host and port
    int status;
    // Only the start is compared, because some messages go on with details of the failure.
    std::string detail;  // the start of it
};

class DescribeRefusal : public PromptRoutesTest, public ::testing::WithParamInterface<DescribeCase> {
protected:
    Site site;
};

TEST_P(DescribeRefusal, Refuses) {
    go_online();
    const auto& c = GetParam();
    std::string body = c.body;
    if (const auto at = body.find("SITE"); at != std::string::npos)
        body.replace(at, 4, site.url("").substr(7));
    const Reply r = net::test::fetch(server.port(), "POST", std::string(DESCRIBE),
                                     c.multipart ? MULTIPART : JSON_BODY, body);
    EXPECT_EQ(r.status, c.status) << r.body;
    const Json detail = parse(r.body).at("detail");
    EXPECT_TRUE(detail.as_string().starts_with(c.detail)) << r.body;
    // A refused picture must not leave an upload behind in the engine.
    EXPECT_TRUE(engine->uploads().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DescribeRefusal,
    ::testing::Values(
        DescribeCase{"no_file_part", true, form("library_id", std::nullopt, "abc"), 422,
                     "Файл изображения не передан"},
        DescribeCase{"file_as_text_field", true, form("file", std::nullopt, "abc"), 422,
                     "Файл изображения не передан"},
        DescribeCase{"unknown_library_item_wins", false,
                     R"({"library_id": "0123456789ab", "url": "http://SITE/img"})", 404,
                     "Изображение не найдено в библиотеке"},
        DescribeCase{"nothing", false, R"({"library_id": "  ", "url": 0})", 422,
                     "Передайте файл или ссылку на изображение"},
        DescribeCase{"capital_scheme", false, R"({"url": "HTTP://SITE/img"})", 422, "Передайте файл"},
        DescribeCase{"capital_data", false, R"({"url": "DATA:image/png;base64,AAAA"})", 422,
                     "Передайте файл"},
        DescribeCase{"ftp", false, R"({"url": "ftp://example.com/a.png"})", 422, "Передайте файл"},
        DescribeCase{"no_host", false, R"({"url": "http:///a.png"})", 400, "Only http(s) links"},
        DescribeCase{"unresolvable", false, R"({"url": "http://unknown.test/a.png"})", 400,
                     "Cannot resolve host"},
        DescribeCase{"loopback", false, R"({"url": "http://127.0.0.2/a.png"})", 403,
                     "Forbidden target address"},
        DescribeCase{"v6_loopback", false, R"({"url": "http://[::1]/a.png"})", 403,
                     "Forbidden target address"},
        DescribeCase{"public_and_private", false, R"({"url": "http://mixed.test/a.png"})", 403,
                     "Forbidden target address"},
        DescribeCase{"redirect_to_private", false, R"({"url": "http://SITE/private"})", 403,
                     "Forbidden target address"},
        DescribeCase{"six_redirects", false, R"({"url": "http://SITE/r/6"})", 502, "Too many redirects"},
        DescribeCase{"not_found", false, R"({"url": "http://SITE/missing"})", 400,
                     "Не удалось загрузить изображение (404)"},
        DescribeCase{"html_body", false, R"({"url": "http://SITE/html"})", 400,
                     "Не удалось прочитать изображение: "},
        DescribeCase{"data_nothing_after_comma", false, R"({"url": "data:image/png;base64,"})", 422,
                     "Пустой файл изображения"},
        DescribeCase{"data_without_comma", false, R"({"url": "data:image/png"})", 422,
                     "Пустой файл изображения"},
        DescribeCase{"empty_upload", true, form("file", "a.png", ""), 422, "Пустой файл изображения"},
        DescribeCase{"not_a_picture", true, form("file", "a.png", "hello"), 400,
                     "Не удалось прочитать изображение: "}),
    [](const auto& i) { return std::string(i.param.name); });

class Describe : public PromptRoutesTest {
protected:
    // Describes a picture sent as a file; returns the engine's copy of it.
    std::string describe_file(const std::string& bytes) {
        // The name "pic.bin" and the general content type say nothing about the format, so it has
        // to be found from the bytes.
        const Reply r = net::test::fetch(server.port(), "POST", std::string(DESCRIBE), MULTIPART,
                                         form("file", "pic.bin", bytes));
        EXPECT_EQ(r.status, 200) << r.body;
        // The list of uploads belongs to the loop, so the last one is copied there.
        return on_loop([&]() -> asio::awaitable<std::string> { co_return engine->uploads().back().data; }());
    }
    Reply describe_json(const Json& body) { return post(std::string(DESCRIBE), body); }
    Site site;
};

TEST_F(Describe, UploadsTheJpegAndRunsTheGraph) {
    go_online();
    // The answer has a fence, a quote that is never closed and a line break. The description must
    // come out as one line: the lone quote is dropped and the break becomes a comma, whereas the
    // assistant keeps its line breaks.
    script_texts(JsonArray{Json("```\n\"A fox\nin snow\n```")});
    const Reply r = net::test::fetch(server.port(), "POST", std::string(DESCRIBE), MULTIPART,
                                     form("file", "pic.png", small_png()));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"text":"A fox, in snow","model":"qwen3vl_4b_fp8_scaled.safetensors"})");
    const standin::Upload up =
        on_loop([&]() -> asio::awaitable<standin::Upload> { co_return engine->uploads().back(); }());
    EXPECT_EQ(up.subfolder, "velmora_describe");
    // The middle of the name differs from run to run, so just its length, start and end are
    // checked. The digits here merely stand for ten characters.
    ASSERT_EQ(up.filename.size(), std::string("describe_0123456789.jpg").size());
    EXPECT_TRUE(up.filename.starts_with("describe_") && up.filename.ends_with(".jpg"));
    // These bytes open a JPEG file. A PNG went in, so the picture was converted on the way.
    EXPECT_EQ(up.data.substr(0, 3), "\xFF\xD8\xFF");
    JsonObject expected;
    expected["clip"] = parse(
        R"({"class_type": "CLIPLoader", "inputs": {"clip_name": "qwen3vl_4b_fp8_scaled.safetensors", "type": "krea2", "device": "default"}})");
    // The graph must name the very file that was uploaded, with its subfolder in front.
    expected["2"] = JsonObject{{"class_type", "LoadImage"},
                               {"inputs", JsonObject{{"image", "velmora_describe/" + up.filename}}}};
    expected["3"] = JsonObject{{"class_type", "PrimitiveStringMultiline"},
                               {"inputs", JsonObject{{"value", _DESCRIBE_IMAGE_TEMPLATE}}}};
    expected["4"] = parse(
        R"({"class_type": "TextGenerate", "inputs": {"clip": ["clip", 0], "prompt": "Describe this image as a clean generation prompt.", "max_length": 260, "sampling_mode": "off", "image": ["2", 0], "system_prompt": ["3", 0]}})");
    expected["5"] = parse(R"({"class_type": "PreviewAny", "inputs": {"source": ["4", 0]}})");
    EXPECT_EQ(last_graph(), dumps(expected));
}

TEST_F(Describe, AnswerOnlyAFenceIsAServerError) {
    go_online();
    // With the fence removed nothing is left. This route has its own message and code for that,
    // different from the assistant's.
    script_texts(JsonArray{Json("```\n```")});
    const Reply r = describe_json(JsonObject{{"url", "data:image/png;base64," + base64_encode(small_png())}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"detail":"Модель не вернула описание","code":"no_description","params":{}})");
}

TEST_F(Describe, PicturesFromEverySource) {
    go_online();
    const std::string id(lib->add(small_png(), "upload", JsonObject{}).at("id").as_string());
    // The data address skips characters outside the alphabet (line breaks here).
    std::string b64 = base64_encode(small_png());
    // A line break inside the data must be skipped, not end the decoding.
    b64.insert(8, "\n");
    // Blanks around a library id are trimmed, and an empty id falls through to the url. The
    // made-up type "image/whatever" shows that the declared type is not relied on. /r/5 is the
    // longest chain of redirects that still passes.
    const std::vector<Json> bodies{
        JsonObject{{"library_id", " " + id + " "}},
        JsonObject{{"library_id", ""}, {"url", "data:image/whatever," + b64}},
        JsonObject{{"url", site.url("/img")}},
        JsonObject{{"url", site.url("/r/5")}},
        JsonObject{{"url", site.url("/deep/rel")}},
        JsonObject{{"url", site.url("/created")}},
    };
    for (const Json& body : bodies) {
        const Reply r = describe_json(body);
        EXPECT_EQ(r.status, 200) << dumps(body) << " " << r.body;
    }
    // Every body yields the same picture, yet each request makes its own upload.
    EXPECT_EQ(engine->uploads().size(), bodies.size());
}

TEST_F(Describe, FetchConnectsOnlyToTheCheckedAddress) {
    go_online();
    const Reply r = describe_json(JsonObject{{"url", site.url("/img", "rebind.test")}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(rebind_lookups.load(), 1);
}

TEST_F(Describe, TransparencyBecomesWhite) {
    go_online();
    // Left half transparent red, right half opaque blue.
    const vips::VImage left = plain(8, 8, {255, 0, 0, 0});
    const vips::VImage right = plain(8, 8, {0, 0, 255, 255});
    // The joined picture is 16 wide with its seam at x = 8. The points at x = 1 and x = 14 lie
    // well away from it, and the bounds leave room for JPEG losses.
    const vips::VImage sent =
        decoded(describe_file(encode(left.join(right, VIPS_DIRECTION_HORIZONTAL), ".png")));
    EXPECT_EQ(sent.bands(), 3);
    EXPECT_GE(sent.getpoint(1, 4)[0], 245);
    // Blue is the telling channel. Dropping the alpha without blending would leave pure red, with
    // red at 255 as in white but blue at 0.
    EXPECT_GE(sent.getpoint(1, 4)[2], 245);
    EXPECT_LE(sent.getpoint(14, 4)[0], 20);
    EXPECT_GE(sent.getpoint(14, 4)[2], 230);
}

TEST_F(Describe, SizesAndModes) {
    go_online();
    const vips::VImage big = decoded(describe_file(encode(plain(4000, 3000, {90, 120, 150}), ".jpg")));
    // The longer side is brought down to 1024. The factor is 1024 / 4000 = 0.256, and 3000 x 0.256
    // = 768.
    EXPECT_EQ(big.width(), 1024);
    EXPECT_EQ(big.height(), 768);
    const vips::VImage small = decoded(describe_file(encode(plain(600, 400, {90, 120, 150}), ".png")));
    // A picture below the limit keeps its size and is not enlarged.
    EXPECT_EQ(small.width(), 600);
    EXPECT_EQ(small.height(), 400);
    // Orientation 6: the stored 40 x 20 stands upright as 20 x 40.
    vips::VImage rotated = plain(40, 20, {200, 10, 10}).copy();
    rotated.set("orientation", 6);
    const vips::VImage upright = decoded(describe_file(encode(rotated, ".jpg")));
    // decoded() applies no orientation, so the swapped sides show that the pixels themselves were
    // turned.
    EXPECT_EQ(upright.width(), 20);
    EXPECT_EQ(upright.height(), 40);
    const vips::VImage grey =
        decoded(describe_file(encode(plain(10, 10, {128}, VIPS_INTERPRETATION_B_W), ".png")));
    // The single grey band has to be spread over three, so the engine gets the same layout as for
    // a colour picture.
    EXPECT_EQ(grey.bands(), 3);
    EXPECT_EQ(grey.interpretation(), VIPS_INTERPRETATION_sRGB);
    const vips::VImage cmyk =
        decoded(describe_file(encode(plain(10, 10, {0, 0, 0, 0}, VIPS_INTERPRETATION_CMYK), ".jpg")));
    EXPECT_EQ(cmyk.bands(), 3);
    EXPECT_GE(cmyk.getpoint(5, 5)[0], 200);  // no ink: white
}

class DescribeNotReady : public PromptRoutesTest {
protected:
    // An empty encoder list leaves the engine reachable but without the model.
    DescribeNotReady() : PromptRoutesTest(text_script(JsonArray{})) {}
};

TEST_F(DescribeNotReady, ReadinessComesBeforeThePicture) {
    // The empty body would be refused for its missing picture, so the message shows which check
    // comes first: the connection, then the model, then the picture.
    EXPECT_EQ(post(std::string(DESCRIBE), JsonObject{}).body,
              R"({"detail":"Движок генерации не подключён","code":"engine_not_connected","params":{}})");
    go_online();
    const Reply r = post(std::string(DESCRIBE), JsonObject{});
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(
        r.body,
        R"x({"detail":"Сначала скачайте модель Qwen3-VL 4B: кнопка «Скачать модель Qwen3-VL 4B» рядом с помощником",)x"
        R"x("code":"model_not_downloaded","params":{}})x");
}

}  // namespace
}  // namespace velmora::prompt::test

namespace velmora::prompt::test {
namespace {

TEST_F(Describe, HugeClaimedSizeIsRefusedBeforeDecoding) {
    go_online();
    std::string ihdr;
    // Width and height are both claimed as 60000. At three bytes a pixel that would take 10.8
    // billion bytes to decode.
    image::testing::put32(ihdr, 60000);
    image::testing::put32(ihdr, 60000);
    // Eight bits a channel, RGB colour, and zeros for compression, filter and interlace. The
    // length is given because the text contains zero bytes and would otherwise end at the first
    // one.
    ihdr += std::string("\x08\x02\0\0\0", 5);
    // The signature and chunks are in order, but the pixel data unpacks to just 1000 bytes. The
    // upload is tiny, so its claimed size is what stands out, not the length of the body.
    const std::string bomb =
        std::string(image::PNG_SIGNATURE) + image::testing::chunk("IHDR", ihdr) +
        image::testing::chunk("IDAT", image::testing::zlib_compress(std::string(1000, '\0'))) +
        image::testing::chunk("IEND", "");
    const Reply r = net::test::fetch(server.port(), "POST", std::string(DESCRIBE), MULTIPART,
                                     form("file", "b.png", bomb));
    EXPECT_EQ(r.status, 400);
    const std::string detail(parse(r.body).at("detail").as_string());
    EXPECT_TRUE(detail.starts_with("Не удалось прочитать изображение: ")) << detail;
    EXPECT_TRUE(engine->uploads().empty());
}

TEST_F(Describe, BodyIsBounded) {
    go_online();
    // A declared length past the bound is refused before any of it is read.
    net::test::Client client(server.port());
    // The request is written by hand so that it can claim 65 MiB, 68157440 bytes, and send a
    // single brace. A server that waited for the rest would not answer, so the 413 has to come
    // from the header alone.
    client.send_raw(
        "POST /api/prompt/describe HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(65u << 20) + "\r\n\r\n{");
    EXPECT_EQ(client.read().status, 413);
}

}  // namespace
}  // namespace velmora::prompt::test
