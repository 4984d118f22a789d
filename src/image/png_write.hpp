// Writing pixels held in memory as PNG without libvips' writer, which
// filters and deflates the whole picture on one thread.
//
// The rows are cut into bands of about half a megabyte; each band is
// filtered and deflated on its own (on the worker pool, core/parallel.hpp)
// by zlib into an IDAT chunk of its own (filtered rows at level 1 with
// run-length matches only, zlib's Z_RLE), a sync flush ending every band
// but the last, so that the chunks' data joined are one zlib stream; its
// Adler-32, combined from the bands', ends the last chunk. (libdeflate ends
// every output with a final block, so bands it deflated could not be
// joined.) At level 0 without filters the rows go into deflate's stored
// blocks written straight into the file instead. Private to the imaging
// layer.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::image::detail {

// `height` rows of `width` pixels, `bands` samples each (1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA) of `depth` bits (8, or 16 in the machine's byte
// order), rows `stride` bytes apart.
struct PngRaster {
    const unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    int bands = 0;
    int depth = 8;
    std::size_t stride = 0;
};

// The PNG of the raster with no chunk but IHDR, IDAT and IEND, at zlib
// `level` 0 to 9; `filtered`: every row filtered by Paeth's predictor, else
// stored as it is. ImageError when the sizes do not fit a PNG.
std::string png_bytes(const PngRaster& raster, int level, bool filtered);

}  // namespace velmora::image::detail
