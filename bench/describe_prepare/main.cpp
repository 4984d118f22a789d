// The description route's picture preparation (decode, orientation, white
// under transparency, Lanczos fit within 1024, JPEG 92) of one 4000 × 3000
// photo-like JPEG, beside Pillow preparing the same file in the same run.
#include "prompt/prompt.hpp"

#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A synthetic photo is encoded to JPEG in memory and the same bytes go to both sides: as a string
// to the function under test, through a temporary file to the Python script. Python starts only
// after our loop has ended, so the two do not compete for the processor. If the script can't be
// started or prints no number, only its line is left out.
int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    if (VIPS_INIT(argv[0])) return 1;
    // Smooth gradients with noise: a photo's mix of flat and busy areas.
    const vips::VImage noise =
        vips::VImage::gaussnoise(4000, 3000, vips::VImage::option()->set("sigma", 25.0));
    const vips::VImage x = vips::VImage::xyz(4000, 3000);
    // xyz holds the column in band 0 and the row in band 1, so each gradient ends just under 250
    // (3999 / 16, 2999 / 12, 6998 / 28). The cast clips what the noise pushes past 255.
    const vips::VImage photo =
        (x[0] / 16 + noise)
            .bandjoin(x[1] / 12 + noise)
            .bandjoin((x[0] + x[1]) / 28)
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void* buf = nullptr;
    std::size_t len = 0;
    photo.write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", 90));
    const std::string jpeg(static_cast<const char*>(buf), len);
    // The buffer belongs to the caller and comes from GLib's allocator; the string above already
    // holds its own copy.
    g_free(buf);
    const auto file = std::filesystem::temp_directory_path() / "velmora_describe_bench.jpg";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(file, std::ios::binary).write(jpeg.data(), std::streamsize(jpeg.size()));

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t = std::chrono::steady_clock::now();
        const std::string out = velmora::prompt::_prepare_describe_jpeg(jpeg);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
        if (out.empty()) return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("input: %zu bytes, %d runs\n", jpeg.size(), runs);
    std::printf("velmora _prepare_describe_jpeg  median %.1f ms\n", times[times.size() / 2] * 1000);
    std::fflush(stdout);
    const std::string cmd =
        "/usr/bin/python3 " PILLOW_SCRIPT " " + file.string() + " " + std::to_string(runs);
    if (FILE* p = popen(cmd.c_str(), "r")) {
        double median = 0;
        // The script reports seconds, hence the factor of 1000.
        if (std::fscanf(p, "%lf", &median) == 1)
            std::printf("Pillow prepare                 median %.1f ms\n", median * 1000);
        pclose(p);
    }
    std::filesystem::remove(file);
    return 0;
}
