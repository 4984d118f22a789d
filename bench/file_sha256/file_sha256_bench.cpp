// Hashes one file (2 GB unless a size in bytes follows the folder) with the
// kernel's sha256_file, the system's sha256sum
// and `openssl dgst -sha256`, in three alternating rounds after one read that
// puts the file in the page cache; the best run of each counts. Prints MB/s and our share of
// the faster tool.
#include "core/file_digest.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {


void make_file(const std::filesystem::path& path, std::uint64_t file_bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> words((1 << 20) / 8);
    const char* block = reinterpret_cast<const char*>(words.data());
    const std::size_t block_bytes = words.size() * 8;
    std::uint64_t x = 88172645463325252ull;
    for (std::uint64_t written = 0; written < file_bytes; written += block_bytes) {
        for (auto& w : words) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            w = x;
        }
        out.write(block, static_cast<std::streamsize>(std::min<std::uint64_t>(block_bytes, file_bytes - written)));
    }
}

double seconds_of(const std::function<void()>& run) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void tool(const std::string& command) {
    if (std::system((command + " > /dev/null").c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    const std::uint64_t bytes = argc > 2 ? std::stoull(argv[2]) : 2000000000ull;
    const auto path = folder / "velmora-sha256-bench.bin";
    make_file(path, bytes);
    std::string digest = velmora::sha256_file(path);  // puts the file in the page cache
    // Rounds alternate between the three, so a loaded machine weighs on all alike;
    // the best run of each counts.
    double ours = 1e9, sum = 1e9, ssl = 1e9;
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, seconds_of([&] { digest = velmora::sha256_file(path); }));
        sum = std::min(sum, seconds_of([&] { tool("sha256sum '" + path.string() + "'"); }));
        ssl = std::min(ssl, seconds_of([&] { tool("openssl dgst -sha256 '" + path.string() + "'"); }));
    }
    std::filesystem::remove(path);
    const auto mbps = [bytes](double s) { return static_cast<double>(bytes) / s / 1e6; };
    std::printf("sha256_file        %8.1f MB/s  (%s)\n", mbps(ours), digest.c_str());
    std::printf("sha256sum          %8.1f MB/s\n", mbps(sum));
    std::printf("openssl dgst       %8.1f MB/s\n", mbps(ssl));
    std::printf("ours / faster tool %8.3f\n", std::min(sum, ssl) / ours);
    return 0;
}
