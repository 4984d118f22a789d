#include "image/image_vips.hpp"
#include "image/png_decode.hpp"

#include <algorithm>
#include <array>
#include <mutex>

namespace velmora::image {

using vips::VImage;

namespace {

// The loaders a picture from outside may reach: the common web and camera
// formats. libvips can load much more (PDF, SVG, ImageMagick's formats)
// through code that was never meant for untrusted bytes.
constexpr std::array<std::string_view, 5> ALLOWED_LOADERS = {
    "VipsForeignLoadPngBuffer", "VipsForeignLoadJpegBuffer", "VipsForeignLoadWebpBuffer",
    "VipsForeignLoadNsgifBuffer", "VipsForeignLoadTiffBuffer"};

ColorMode mode_of_png(std::string_view data) {
    const auto header = read_png_header(data);
    switch (header ? header->color_type : -1) {
        case PNG_GREY:
            return ColorMode::grey;
        case PNG_RGB:
            return ColorMode::rgb;
        case PNG_PALETTE:
            return ColorMode::palette;
        case PNG_GREY_ALPHA:
            return ColorMode::grey_alpha;
        case PNG_RGBA:
            return ColorMode::rgba;
        default:
            return ColorMode::other;
    }
}

// The chunks of a PNG. libpng decodes a PNG whose end is cut off or whose
// chunks are damaged with a warning at most; such a file is refused here
// instead.
PngChunks checked_png_chunks(std::string_view data) {
    auto walk = walk_png_chunks(data);
    if (!walk || !walk->complete) throw ImageError("Truncated PNG file");
    for (const auto& c : walk->chunks)
        if (is_critical(c) && !c.crc_ok)
            throw ImageError("Broken PNG file: bad CRC in " + std::string(c.type));
    return std::move(*walk);
}

void free_samples(VipsImage*, gpointer samples) {
    std::free(samples);
}

// The decoded samples as a libvips image in memory, without a copy: the
// image frees them when it closes.
VImage wrap_samples(detail::PngPixels px) {
    const std::size_t size = std::size_t(px.width) * std::size_t(px.height) * std::size_t(px.bands);
    VipsImage* image =
        vips_image_new_from_memory(px.samples.get(), size, px.width, px.height, px.bands, VIPS_FORMAT_UCHAR);
    if (!image) throw vips::VError();
    g_signal_connect(image, "postclose", G_CALLBACK(free_samples), px.samples.release());
    // Set on the image itself, which stays a plain memory image.
    image->Type = px.bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    image->Xres = px.xres;
    image->Yres = px.yres;
    return VImage(image);
}

ColorMode mode_of_pixels(const VImage& img) {
    if (img.interpretation() == VIPS_INTERPRETATION_CMYK) return ColorMode::cmyk;
    switch (img.bands()) {
        case 1:
            return ColorMode::grey;
        case 2:
            return ColorMode::grey_alpha;
        case 3:
            return ColorMode::rgb;
        case 4:
            return ColorMode::rgba;
        default:
            return ColorMode::other;
    }
}

}  // namespace

namespace detail {

void ensure_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (vips_init("velmora") != 0) throw ImageError("Could not start the imaging library");
        vips_cache_set_max(0);
    });
}

Image make_image(VImage pixels, ColorMode mode) {
    auto impl = std::make_shared<Image::Impl>();
    impl->pixels = std::move(pixels);
    impl->mode = mode;
    return Image(std::move(impl));
}

const unsigned char* memory_pixels(const VImage& x, VImage& keep) {
    const VipsImage* image = x.get_image();
    const bool in_memory = image->dtype == VIPS_IMAGE_SETBUF || image->dtype == VIPS_IMAGE_SETBUF_FOREIGN;
    if (in_memory && image->data) return image->data;
    keep = x.copy_memory();
    return keep.get_image()->data;
}

VImage new_uchar_image(int width, int height, int bands, VipsInterpretation interpretation) {
    VipsImage* image = vips_image_new_memory();
    vips_image_init_fields(image, width, height, bands, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, interpretation,
                           1.0, 1.0);
    VImage out(image);
    if (vips_image_write_prepare(image) != 0) throw vips::VError();
    return out;
}

}  // namespace detail

namespace {

// Decodes `data` into `impl`; true when its pixels are exactly what the PNG
// holds, so the bytes may serve as its source.
bool decode_into(std::string_view data, bool orient, Image::Impl& impl) {
    detail::ensure_vips();
    const char* loader = data.empty() ? nullptr : vips_foreign_find_load_buffer(data.data(), data.size());
    vips_error_clear();
    if (!loader || std::find(ALLOWED_LOADERS.begin(), ALLOWED_LOADERS.end(), loader) == ALLOWED_LOADERS.end())
        throw ImageError("cannot identify image file");
    const bool png = std::string_view(loader) == "VipsForeignLoadPngBuffer";
    std::optional<PngChunks> chunks;
    if (png) {
        // The common kinds are decoded here; libvips reads the rest, among
        // them a PNG with EXIF, which may turn the picture.
        chunks = checked_png_chunks(data);
        if (auto fast = detail::decode_png8(*chunks, MAX_IMAGE_PIXELS)) {
            detail::vips_call([&] { impl.pixels = wrap_samples(std::move(*fast)); });
            impl.mode = mode_of_png(data);
            impl.texts = read_png_texts(*chunks);
            return true;
        }
    }

    bool rotated = false;
    detail::vips_call([&] {
        // Only the header is read here; pixels are decoded by copy_memory.
        VImage img = VImage::new_from_buffer(
            data.data(), data.size(), "",
            VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
        const auto pixels =
            static_cast<std::uint64_t>(img.width()) * static_cast<std::uint64_t>(img.height());
        if (pixels > MAX_IMAGE_PIXELS)
            throw ImageError("Image size (" + std::to_string(pixels) + " pixels) exceeds limit of " +
                             std::to_string(MAX_IMAGE_PIXELS) + " pixels");
        const int orientation = vips_image_get_orientation(img.get_image());
        impl.mode = png ? mode_of_png(data) : mode_of_pixels(img);
        impl.pixels = img.copy_memory();
        if (orient && orientation > 1) {
            // Phone photos keep the sensor's layout and say how to turn it;
            // the stored PNG carries no EXIF, so the turn is applied here.
            impl.pixels = impl.pixels.autorot().copy_memory();
            rotated = true;
        }
    });
    if (!png) return false;
    impl.texts = read_png_texts(*chunks);
    return !rotated;
}

}  // namespace

Image Image::decode(std::string data, bool orient) {
    auto impl = std::make_shared<Impl>();
    if (decode_into(data, orient, *impl)) impl->png_source = std::move(data);
    return Image(std::move(impl));
}

Image Image::decode_view(std::string_view data, bool orient) {
    auto impl = std::make_shared<Impl>();
    decode_into(data, orient, *impl);
    return Image(std::move(impl));
}

int Image::width() const {
    return impl_->pixels.width();
}
int Image::height() const {
    return impl_->pixels.height();
}
ColorMode Image::mode() const {
    return impl_->mode;
}
bool Image::has_alpha() const {
    return impl_->pixels.has_alpha();
}
const std::vector<PngText>& Image::texts() const {
    return impl_->texts;
}

std::optional<std::string> Image::text(std::string_view keyword) const {
    for (auto it = impl_->texts.rbegin(); it != impl_->texts.rend(); ++it)
        if (it->keyword == keyword) return it->text;
    return std::nullopt;
}

}  // namespace velmora::image
