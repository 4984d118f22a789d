// Hashes one 2 GB file with the kernel's sha256_file, then with the system's
// sha256sum and `openssl dgst -sha256`, best of three runs each, after one
// read that puts the file in the page cache. Prints MB/s and our share of
// the faster tool.
#include "core/file_digest.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t FILE_BYTES = 2000000000ull;

void make_file(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    std::uint64_t x = 88172645463325252ull;
    for (std::uint64_t written = 0; written < FILE_BYTES; written += block.size()) {
        for (auto& c : block) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = static_cast<char>(x);
        }
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), FILE_BYTES - written)));
    }
}

template <class F>
double best_seconds(F run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

double tool_seconds(const std::string& command) {
    return best_seconds([&] {
        if (std::system((command + " > /dev/null").c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    const auto path = folder / "velmora-sha256-bench.bin";
    make_file(path);
    std::string digest = velmora::sha256_file(path);  // warms the page cache
    const double ours = best_seconds([&] { digest = velmora::sha256_file(path); });
    const double sum = tool_seconds("sha256sum '" + path.string() + "'");
    const double ssl = tool_seconds("openssl dgst -sha256 '" + path.string() + "'");
    std::filesystem::remove(path);
    const auto mbps = [](double s) { return FILE_BYTES / s / 1e6; };
    std::printf("sha256_file        %8.1f MB/s  (%s)\n", mbps(ours), digest.c_str());
    std::printf("sha256sum          %8.1f MB/s\n", mbps(sum));
    std::printf("openssl dgst       %8.1f MB/s\n", mbps(ssl));
    std::printf("ours / faster tool %8.3f\n", std::min(sum, ssl) / ours);
    return 0;
}
