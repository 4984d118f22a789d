// The imaging layer's own PNG decoder against libvips: for every kind of
// picture, decoding gives what libvips gives (size, bands, colour space,
// resolution and every sample) or fails where libvips fails; the kinds the
// decoder covers never reach libvips.
#include "image/png_decode.hpp"
#include "image/image_decode.hpp"
#include "image/image_vips.hpp"

#include "image/png_builder.hpp"

#include <gtest/gtest.h>

#include <iomanip>

namespace velmora::image {
namespace {

namespace t = testing;
using vips::VImage;

// What two decodings are compared on. The defaulted comparison is exact, doubles included, so even
// a resolution rounded differently in its last bit counts as a difference.
struct Decoded {
    int width = 0, height = 0, bands = 0;
    VipsInterpretation interpretation = VIPS_INTERPRETATION_ERROR;
    double xres = 0, yres = 0;
    std::string samples;
    bool operator==(const Decoded&) const = default;
};

// Used by the test framework when a comparison fails. Seventeen digits tell apart any two doubles;
// of the samples only the byte count is printed, so two pictures that differ in samples alone
// print the same line.
std::ostream& operator<<(std::ostream& os, const Decoded& d) {
    return os << std::setprecision(17) << d.width << "x" << d.height << "x" << d.bands << " interpretation "
              << d.interpretation << " res " << d.xres << "," << d.yres << " " << d.samples.size()
              << " bytes";
}

// Runs the picture's pipeline to its end and takes the samples packed, row by row. They are copied
// into the string because libvips allocates the buffer and leaves it to the caller to free.
Decoded facts(const VImage& img) {
    std::size_t len = 0;
    void* data = img.write_to_memory(&len);
    Decoded d{img.width(),
              img.height(),
              img.bands(),
              img.interpretation(),
              img.xres(),
              img.yres(),
              std::string(static_cast<const char*>(data), len)};
    g_free(data);
    return d;
}

// libvips alone, loading as the imaging layer asks it to; nullopt when it refuses.
std::optional<Decoded> by_libvips(const std::string& png) {
    detail::ensure_vips();
    try {
        // Opening a picture reads little more than its header, so copy_memory is what decodes the
        // pixels. It has to stay inside the try, or damage in the image data would surface later,
        // outside it. The loader reads from `png` without copying it, and the finished copy no
        // longer needs it.
        return facts(
            VImage::new_from_buffer(
                png.data(), png.size(), "",
                VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR))
                .copy_memory());
    } catch (const vips::VError&) {
        // libvips appends to one error text; left there, this failure would show up in the message
        // of the next one.
        vips_error_clear();
        return std::nullopt;
    }
}

// A refusal becomes nullopt, as in by_libvips, so two refusals compare equal and their messages
// play no part.
std::optional<Decoded> by_layer(const std::string& png) {
    try {
        return facts(Image::decode(png, false).impl().pixels);
    } catch (const ImageError&) {
        return std::nullopt;
    }
}

enum class Outcome { decoded, left_to_libvips, refused };

// Calls the layer's own decoder directly, since Image::decode does not tell which decoder made the
// picture. An empty result means the kind is not covered, an ImageError means the file is broken.
// The chunk walk is dereferenced unchecked, so `png` must have a chunk structure that can be
// walked.
Outcome outcome_here(const std::string& png) {
    try {
        return detail::decode_png8(*walk_png_chunks(png), MAX_IMAGE_PIXELS) ? Outcome::decoded
                                                                            : Outcome::left_to_libvips;
    } catch (const ImageError&) {
        return Outcome::refused;
    }
}

// libvips deletes `options` once the save has run, so every call needs a freshly made one.
std::string save_png(const VImage& img, vips::VOption* options = nullptr) {
    void* buf = nullptr;
    std::size_t len = 0;
    img.write_to_buffer(".png", &buf, &len, options);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

// Big-endian, as PNG stores numbers. tRNS keeps levels in two bytes even for 8-bit pictures: 37
// becomes 00 25, and 300 becomes 01 2C, which no 8-bit sample can equal.
std::string be16(int v) {
    return std::string{char(v >> 8), char(v & 0xFF)};
}

// Pixels per unit across and down, then one byte for the unit: 1 is the metre, 0 leaves only the
// ratio of the two. 11811 per metre is about 300 per inch, and libvips reports it as 11.811 per
// millimetre.
std::string phys(std::uint32_t x, std::uint32_t y, int unit) {
    std::string data;
    t::put32(data, x);
    t::put32(data, y);
    data.push_back(char(unit));
    return t::chunk("pHYs", data);
}

// Every row filter in turn, so each type meets each pixel size.
int cycled(std::uint32_t y) {
    // Row 0 gets filter 0, so the filters that look upwards have a real row above them. Over the
    // 11 rows of kind() each of the five is used at least twice.
    return int(y % 5);
}

// The base the cases alter. Its 13 by 11 size is repeated in numbers by the cases that splice or
// cut files below, so a change here must be made there too. Colour type 3 still needs a palette
// from the caller.
t::PngSpec kind(int color_type, int depth = 8) {
    t::PngSpec s;
    s.width = 13;
    s.height = 11;
    s.color_type = color_type;
    s.bit_depth = depth;
    s.filter = cycled;
    return s;
}

// Entry i is (7i, 255 - i, 13i), each modulo 256, so entry 20 is (140, 235, 4). The middle value
// differs for every index up to 255, which makes a wrong lookup visible in the samples.
std::string palette(int entries) {
    std::string p;
    for (int i = 0; i < entries; ++i) p += std::string{char(i * 7), char(255 - i), char(i * 13)};
    return p;
}

// `trns` may be shorter than the palette: PNG takes the entries it does not reach as opaque. An
// `index_modulo` above `entries` lets pixels point past the palette's end.
t::PngSpec palette_kind(int entries, std::string trns, int index_modulo) {
    t::PngSpec s = kind(3);
    s.palette = palette(entries);
    s.trns = std::move(trns);
    s.pixel = [index_modulo](std::uint32_t x, std::uint32_t y) {
        // The sum is at most 12 * 5 + 10 * 3 = 90. Modulo 40 keeps it inside a palette of 40,
        // while modulo 256 leaves it as it is, far beyond a palette of 6.
        return std::string(1, char((x * 5 + y * 3) % std::uint32_t(index_modulo)));
    };
    return s;
}

// A picture made in a colour mode by libvips, written by its own PNG writer
// (libpng, adaptive filters): the pictures the library sees from outside.
std::string written_by_libvips(int bands, vips::VOption* options = nullptr) {
    // The tests build their file before anything else, so this can be the first use of libvips.
    detail::ensure_vips();
    // Band 0 holds each pixel's x and band 1 its y, so the formulas below work on coordinates.
    const VImage xy = VImage::xyz(97, 61);
    // libvips takes angles in degrees, so the sine is a gentle slope here, not a ripple. The ramp
    // passes 255 from about x = 65 (65 * 3 + 60), and the cast clips it there, which gives the
    // picture both gradients and flat areas.
    VImage out = (xy[0] * 3 + (xy[1] * 0.2).sin() * 40 + 60);
    for (int b = 1; b < bands; ++b) out = out.bandjoin((xy[0] + xy[1]) * (b + 1) + (xy[0] * 0.3).cos() * 30);
    // An even number of bands makes the last one alpha: two are grey with alpha, four are RGB with
    // alpha. The interpretation tells libvips so, as computed coordinates carry no colour meaning
    // of their own.
    const VImage img =
        out.cast(VIPS_FORMAT_UCHAR)
            .copy(VImage::option()->set("interpretation",
                                        bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
    return save_png(img, options);
}

// `file` is a function, so the picture is built when its test runs and not while the cases are
// being registered, before libvips is started.
struct DecodeCase {
    std::string name;
    std::function<std::string()> file;
    Outcome here;
};
class PngDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PngDecode, GivesWhatLibvipsGives) {
    const auto& c = GetParam();
    const std::string png = c.file();
    // Checked apart from the pixels: the comparison below would pass just as well if libvips had
    // decoded a picture meant for the layer's own decoder.
    EXPECT_EQ(outcome_here(png), c.here);
    // A picture cut short is refused: libvips reads one with missing rows
    // now with an error, now with black rows.
    if (c.here == Outcome::refused)
        EXPECT_FALSE(by_layer(png));
    else
        EXPECT_EQ(by_layer(png), by_libvips(png));
}

// The spec is taken by value, so a change stays within its case.
std::string with(t::PngSpec s, const std::function<void(t::PngSpec&)>& change) {
    change(s);
    return t::png(s);
}

// Names become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PngDecode,
    ::testing::Values(
        DecodeCase{"grey", [] { return t::png(kind(0)); }, Outcome::decoded},
        DecodeCase{"grey_alpha", [] { return t::png(kind(4)); }, Outcome::decoded},
        DecodeCase{"rgb", [] { return t::png(kind(2)); }, Outcome::decoded},
        DecodeCase{"rgba", [] { return t::png(kind(6)); }, Outcome::decoded},
        DecodeCase{"palette", [] { return t::png(palette_kind(40, "", 40)); }, Outcome::decoded},
        DecodeCase{"palette_partly_transparent",
                   [] { return t::png(palette_kind(40, std::string("\x00\x80\xff\x10", 4), 40)); },
                   Outcome::decoded},
        DecodeCase{"palette_index_past_its_entries",
                   [] { return t::png(palette_kind(6, std::string("\x00\x40", 2), 256)); }, Outcome::decoded},
        DecodeCase{"grey_with_transparent_level",
                   [] { return with(kind(0), [](auto& s) { s.trns = be16(37); }); }, Outcome::decoded},
        DecodeCase{"grey_all_one_transparent_level",
                   [] {
                       return with(kind(0), [](auto& s) {
                           s.pixel = [](std::uint32_t x, std::uint32_t) {
                               return std::string(1, char(x % 3));
                           };
                           // Level 1 is found in columns 1, 4, 7 and 10, which turn transparent;
                           // levels 0 and 2 stay opaque.
                           s.trns = be16(1);
                       });
                   },
                   Outcome::decoded},
        DecodeCase{"rgb_with_transparent_colour",
                   [] {
                       return with(kind(2), [](auto& s) {
                           s.pixel = [](std::uint32_t x, std::uint32_t y) {
                               return std::string{char(x % 2), char(y % 2), char(9)};
                           };
                           // Only odd columns on even rows match all three samples. The pixel (1,
                           // 1, 9) differs in green alone and must stay opaque, so matching a
                           // single sample is not enough.
                           s.trns = be16(1) + be16(0) + be16(9);
                       });
                   },
                   Outcome::decoded},
        DecodeCase{"idat_in_many_pieces", [] { return with(kind(6), [](auto& s) { s.idat_piece = 7; }); },
                   Outcome::decoded},
        DecodeCase{"resolution_in_metres",
                   [] { return with(kind(2), [](auto& s) { s.before_idat = {phys(11811, 5906, 1)}; }); },
                   Outcome::decoded},
        DecodeCase{"resolution_without_unit",
                   [] { return with(kind(2), [](auto& s) { s.before_idat = {phys(3, 2, 0)}; }); },
                   Outcome::decoded},
        DecodeCase{"text_and_a_broken_private_chunk",
                   [] {
                       return with(kind(2), [](auto& s) {
                           std::string broken = t::chunk("prVt", "xyz");
                           // A chunk ends with its CRC, so this spoils the checksum and leaves
                           // length and type readable. The small first letter of the type marks
                           // the chunk as one a decoder may skip.
                           broken.back() ^= 1;
                           s.before_idat = {t::chunk("tEXt", t::text_data("prompt", "{}")), broken};
                           s.after_idat = {t::chunk("tEXt", t::text_data("workflow", "{}"))};
                       });
                   },
                   Outcome::decoded},
        DecodeCase{"one_pixel", [] { return with(kind(6), [](auto& s) { s.width = s.height = 1; }); },
                   Outcome::decoded},
        DecodeCase{"libvips_grey", [] { return written_by_libvips(1); }, Outcome::decoded},
        DecodeCase{"libvips_grey_alpha", [] { return written_by_libvips(2); }, Outcome::decoded},
        DecodeCase{"libvips_rgb", [] { return written_by_libvips(3); }, Outcome::decoded},
        DecodeCase{"libvips_rgba_compressed_hard",
                   [] { return written_by_libvips(4, VImage::option()->set("compression", 9)); },
                   Outcome::decoded},
        // Left to libvips.
        DecodeCase{"sixteen_bit_rgb", [] { return t::png(kind(2, 16)); }, Outcome::left_to_libvips},
        DecodeCase{"sixteen_bit_grey_alpha", [] { return t::png(kind(4, 16)); }, Outcome::left_to_libvips},
        DecodeCase{"interlaced",
                   [] { return written_by_libvips(3, VImage::option()->set("interlace", true)); },
                   Outcome::left_to_libvips},
        DecodeCase{"exif_chunk",
                   [] {
                       return with(kind(2), [](auto& s) {
                           // The length is given because the data hold zero bytes, at which a
                           // plain C string would end.
                           s.before_idat = {t::chunk("eXIf", std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14))};
                       });
                   },
                   Outcome::left_to_libvips},
        DecodeCase{"transparency_after_the_pixels",
                   [] {
                       auto s = palette_kind(8, "", 8);
                       // PNG wants tRNS ahead of the image data. Here it comes after, when the
                       // rows have already gone by.
                       s.after_idat = {t::chunk("tRNS", std::string("\x00\x10", 2))};
                       return t::png(s);
                   },
                   Outcome::left_to_libvips},
        DecodeCase{"transparency_on_rgba",
                   [] { return with(kind(6), [](auto& s) { s.trns = be16(1) + be16(2) + be16(3); }); },
                   Outcome::left_to_libvips},
        DecodeCase{"transparency_level_past_eight_bits",
                   [] { return with(kind(0), [](auto& s) { s.trns = be16(300); }); },
                   Outcome::left_to_libvips},
        DecodeCase{"palette_missing", [] { return t::png(kind(3)); }, Outcome::left_to_libvips},
        // Broken inside chunks whose CRCs are right.
        DecodeCase{"unknown_filter_type",
                   [] {
                       return with(kind(2), [](auto& s) {
                           // PNG defines filters 0 to 4. Rows 0 to 4 decode properly, so the fault
                           // is met only midway, at row 5.
                           s.filter = [](std::uint32_t y) { return y == 5 ? 7 : 1; };
                       });
                   },
                   Outcome::refused},
        DecodeCase{"rows_missing",
                   [] {
                       const std::string full = t::png(kind(2));
                       auto s = kind(2);
                       // Six rows of 1 + 13 * 3 = 40 bytes make 240, where the header promises
                       // 440. The zlib stream itself is whole, so only counting the rows reveals
                       // the gap.
                       s.height = 6;
                       // The cut at 33 is the end of IHDR: 8 bytes of signature, then 4 of length,
                       // 4 of type, 13 of data and 4 of CRC.
                       std::string short_png = t::png(s);
                       // The header of the full picture over the data of half of it.
                       return full.substr(0, 33) + short_png.substr(33);
                   },
                   Outcome::refused},
        DecodeCase{"rows_left_over",
                   [] {
                       auto s = kind(2);
                       // The twelfth row leaves 40 bytes of pixel data more than the header
                       // accounts for.
                       s.height = 12;
                       const std::string more = t::png(s);
                       return t::png(kind(2)).substr(0, 33) + more.substr(33);
                   },
                   Outcome::left_to_libvips},
        DecodeCase{"zlib_stream_cut",
                   [] {
                       // One row of zeros: a filter byte of 0 and 13 black RGB pixels.
                       const std::string raw(13 * 3 + 1, '\0');
                       const std::string z = t::zlib_compress(std::string(11 * raw.size(), '\0'));
                       std::string ihdr;
                       t::put32(ihdr, 13);
                       t::put32(ihdr, 11);
                       // Eight bits, colour type 2 and no interlacing, as in kind(2). With the two
                       // sizes this makes the 13 bytes of an IHDR.
                       ihdr += std::string("\x08\x02\0\0\0", 5);
                       // The last four bytes of a zlib stream are its checksum, so dropping six
                       // also takes two from the compressed data. The chunk's CRC is computed over
                       // the shortened data and is right.
                       return std::string(PNG_SIGNATURE) + t::chunk("IHDR", ihdr) +
                              t::chunk("IDAT", z.substr(0, z.size() - 6)) + t::chunk("IEND", "");
                   },
                   Outcome::refused}),
    [](const auto& info) { return info.param.name; });

// One tRNS byte makes entry 0 transparent, enough for has_alpha, while the mode still tells of a
// palette. The text is found although it follows the pixels, and png_source must equal the input
// byte for byte.
TEST(PngDecode, KeepsTheSourceAndItsTextForStoringAsItCame) {
    auto spec = kind(3);
    spec.palette = palette(4);
    spec.trns = std::string("\x00", 1);
    spec.pixel = [](std::uint32_t x, std::uint32_t) { return std::string(1, char(x % 4)); };
    spec.after_idat = {t::chunk("tEXt", t::text_data("k", "one"))};
    const std::string png = t::png(spec);
    const Image img = Image::decode(png);
    EXPECT_EQ(img.mode(), ColorMode::palette);
    EXPECT_TRUE(img.has_alpha());
    EXPECT_EQ(img.text("k"), "one");
    EXPECT_EQ(img.impl().png_source, png);
}

}  // namespace
}  // namespace velmora::image
