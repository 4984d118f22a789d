// multipart/form-data parsing: well-formed bodies, the refusals of malformed
// ones and the limits, and spooling of large file parts.
#include "net/multipart.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmora::net {
namespace {

const std::string B = "XyZ";

// Builds one complete part with B as its boundary: delimiter line, headers, a blank line, the
// data, and the CRLF that belongs to the next delimiter and not to the data. Several headers are
// passed as one string with CRLF between them.
std::string part(std::string_view headers, std::string_view data) {
    return "--" + B + "\r\n" + std::string(headers) + "\r\n\r\n" + std::string(data) + "\r\n";
}
std::string close_body() {
    return "--" + B + "--\r\n";
}

struct BadCase {
    std::string_view name;
    std::string body;
    std::string error;  // the MultipartError text
    // Defaults apply unless a case names its own, so only the cases about a limit have to set one.
    MultipartLimits limits = {};
};

class Refusals : public ::testing::TestWithParam<BadCase> {};

TEST_P(Refusals, ExplainTheFault) {
    try {
        parse_multipart(GetParam().body, B, GetParam().limits);
        // Reached only when parsing succeeds. FAIL records the failure and returns, and an
        // exception of any other type is not caught here, so gtest reports it as a failure too.
        FAIL() << "parsed";
    } catch (const MultipartError& e) {
        // The right side is a std::string, so this compares the text and not two pointers.
        EXPECT_EQ(e.what(), GetParam().error);
    }
}

// Sets the four limits that the cases below test and leaves every other member of MultipartLimits,
// such as spool_threshold, at its default.
MultipartLimits limits(std::size_t fields, std::size_t files, std::size_t field_size,
                       std::size_t header_size) {
    MultipartLimits l;
    l.max_fields = fields;
    l.max_files = files;
    l.max_field_size = field_size;
    l.max_part_header_size = header_size;
    return l;
}

// The limit cases exceed one limit and leave the others roomy. Two fields meet a maximum of 1; a
// value of 2049 bytes is one byte over 2048, which the message gives as 2KB; a 200-byte X-Pad
// value alone is over the 100 bytes allowed for headers. The message has to carry the configured
// number, not a fixed one.
INSTANTIATE_TEST_SUITE_P(
    Multipart, Refusals,
    ::testing::Values(
        BadCase{"part_without_name",
                part("Content-Disposition: form-data; filename=\"a.png\"", "x") + close_body(),
                "The Content-Disposition header field \"name\" must be provided."},
        BadCase{"part_without_disposition", part("Content-Type: text/plain", "x") + close_body(),
                "The Content-Disposition header field \"name\" must be provided."},
        BadCase{"cut_in_data", part("Content-Disposition: form-data; name=\"a\"", "hello").substr(0, 60),
                "Multipart body ended before its closing boundary."},
        BadCase{"cut_before_close", part("Content-Disposition: form-data; name=\"a\"", "hello"),
                "Multipart body ended before its closing boundary."},
        BadCase{"no_boundary_at_all", "just some bytes", "Multipart body ended before its closing boundary."},
        BadCase{"empty_body", "", "Multipart body ended before its closing boundary."},
        BadCase{"header_line_without_colon", part("Content-Disposition form-data", "x") + close_body(),
                "Malformed part header."},
        BadCase{"garbage_after_boundary", "--" + B + "zz\r\n", "Malformed multipart boundary line."},
        BadCase{"too_many_fields",
                part("Content-Disposition: form-data; name=\"a\"", "1") +
                    part("Content-Disposition: form-data; name=\"b\"", "2") + close_body(),
                "Too many fields. Maximum number of fields is 1.", limits(1, 10, 1024, 1024)},
        BadCase{"too_many_files",
                part("Content-Disposition: form-data; name=\"a\"; filename=\"1\"", "1") +
                    part("Content-Disposition: form-data; name=\"b\"; filename=\"2\"", "2") + close_body(),
                "Too many files. Maximum number of files is 1.", limits(10, 1, 1024, 1024)},
        BadCase{"field_too_large",
                part("Content-Disposition: form-data; name=\"a\"", std::string(2049, 'v')) + close_body(),
                "Part exceeded maximum size of 2KB.", limits(10, 10, 2048, 1024)},
        BadCase{"headers_too_large",
                part("Content-Disposition: form-data; name=\"a\"\r\nX-Pad: " + std::string(200, 'p'), "1") +
                    close_body(),
                "Part headers too large.", limits(10, 10, 1024, 100)}),
    [](const auto& i) { return std::string(i.param.name); });

// The image data holds a NUL, hence the explicit length of 12. It also holds CRLF and --XY, which
// agrees with the delimiter CRLF --XyZ up to the X and then differs in case, so the parser must
// treat it as data. The second part spells its header name in lower case, which has to work as
// well.
TEST(Multipart, TellsFilesFromFieldsAndKeepsTheLastOfAName) {
    const std::string body = "preamble is ignored\r\n" +
                             part(
                                 "Content-Disposition: form-data; name=\"file\"; filename=\"pic.png\"\r\n"
                                 "Content-Type: image/png",
                                 std::string("\x89PNG\r\n--XY\0z", 12)) +
                             part("content-disposition: form-data; name=\"file\"", "just text") +
                             part("Content-Disposition: form-data; name=\"payload\"", "{\"a\": 1}") +
                             part("Content-Disposition: form-data; name=\"empty\"; filename=\"\"", "") +
                             close_body() + "epilogue ignored";
    const Form form = parse_multipart(body, B);
    ASSERT_EQ(form.parts().size(), 4u);

    // get_all keeps the order of the body, so the image is at 0 and the text field at 1, while get
    // returns the last one.
    const auto all = form.get_all("file");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0]->is_file());
    EXPECT_EQ(*all[0]->filename, "pic.png");
    EXPECT_EQ(all[0]->content_type, "image/png");
    EXPECT_EQ(all[0]->data, std::string("\x89PNG\r\n--XY\0z", 12));
    // The text field comes later, so it is what the name gives.
    ASSERT_NE(form.get("file"), nullptr);
    EXPECT_FALSE(form.get("file")->is_file());
    EXPECT_EQ(form.get("file")->text(), "just text");

    EXPECT_EQ(form.get("payload")->data, "{\"a\": 1}");
    EXPECT_TRUE(form.get("empty")->is_file()) << "a filename, even empty, makes a file part";
    EXPECT_EQ(form.get("empty")->size, 0u);
    // An unknown name gives a null pointer, so a caller must test the result of get before using
    // it.
    EXPECT_EQ(form.get("missing"), nullptr);
}

TEST(Multipart, QuotedParametersAndBoundary) {
    // Inside quotes a space and a semicolon belong to the boundary; unquoted, the semicolon would
    // end the parameter.
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=\"a b;c\""), "a b;c");
    EXPECT_EQ(multipart_boundary("multipart/form-data; charset=utf-8; boundary=----x"), "----x");
    EXPECT_EQ(multipart_boundary("multipart/form-data"), std::nullopt);
    // An empty boundary counts as none, the same as a missing parameter.
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary="), std::nullopt);
    // On the wire the name reads we\"ird;name within its quotes. The escaped quote must not end
    // the value, the semicolon must not start a new parameter, and the backslash is dropped from
    // the result. The file name arrives as raw UTF-8 bytes and stays as it is.
    const Form form = parse_multipart(
        part("Content-Disposition: form-data; name=\"we\\\"ird;name\"; filename=\"caf\xC3\xA9.txt\"", "x") +
            close_body(),
        B);
    ASSERT_EQ(form.parts().size(), 1u);
    EXPECT_EQ(form.parts()[0].name, "we\"ird;name");
    EXPECT_EQ(*form.parts()[0].filename, "café.txt");
}

// The first value ends in the start of a delimiter, CRLF --X, and the real delimiter follows at
// once. A parser that gets this in pieces has to hold such bytes back until the next ones decide,
// and then give them out as data.
TEST(Multipart, FedInPiecesGivesTheSameParts) {
    const std::string parts = part("Content-Disposition: form-data; name=\"a\"", "alpha\r\n--X") +
                              part("Content-Disposition: form-data; name=\"b\"; filename=\"b.bin\"", "beta") +
                              close_body();
    // The second body has a preamble with a lone dash on a line. Its 8 bytes also shift all that
    // follows, so pieces of 3 cut the delimiters at other places than in the first body.
    for (const std::string& body : {parts, "pre\r\n-\r\n" + parts}) {
        // Size 1 splits every delimiter and header line, and 4096 is more than either body, so
        // that run is a single feed.
        for (const std::size_t piece : {1, 3, 4096}) {
            SCOPED_TRACE(std::to_string(body.size()) + " bytes in pieces of " + std::to_string(piece));
            MultipartParser parser(B, {}, {});
            // substr clamps at the end of the body, so the last piece may be shorter than the
            // others.
            for (std::size_t at = 0; at < body.size(); at += piece)
                parser.feed(std::string_view(body).substr(at, piece));
            const Form form = parser.finish();
            ASSERT_EQ(form.parts().size(), 2u);
            EXPECT_EQ(form.get("a")->data, "alpha\r\n--X");
            EXPECT_EQ(form.get("b")->data, "beta");
        }
    }
}

TEST(Multipart, LargeFilePartsGoToATemporaryFileThatIsRemovedWithTheForm) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    const auto dir = std::filesystem::temp_directory_path() / ("velmora-mp-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    MultipartLimits l;
    // The 5000-byte part is over this and goes to disk; the 4 bytes of "tiny" are under it and
    // stay in memory.
    l.spool_threshold = 1000;
    const std::string big(5000, 'b');
    std::filesystem::path spooled;
    {
        // The inner block ends the form's life before the test does, so that the removal of its
        // file can be checked afterwards.
        const Form form = parse_multipart(
            part("Content-Disposition: form-data; name=\"f\"; filename=\"big.bin\"", big) +
                part("Content-Disposition: form-data; name=\"small\"; filename=\"s.bin\"", "tiny") +
                close_body(),
            B, l, dir);
        const FormPart* f = form.get("f");
        ASSERT_TRUE(f->spooled());
        // A spooled part has its content in the file only; size still gives the full length, so
        // code that wants the length must not take it from data.
        EXPECT_TRUE(f->data.empty());
        EXPECT_EQ(f->size, big.size());
        // Copied to a variable outside the block, since f and the part it points to are gone once
        // the form is destroyed.
        spooled = f->file.path();
        // Declared after form, so the stream is closed before the form removes the file.
        std::ifstream in(spooled, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), big);
        EXPECT_FALSE(form.get("small")->spooled());
    }
    EXPECT_FALSE(std::filesystem::exists(spooled));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::net
