// Reading a safetensors header costs the same whatever the file's size: the
// files here share one checkpoint-sized header (2,600 tensors, about 400 KB)
// and differ only in the size of their data region, which is a hole.
//   build/bench/bench/model_header/bench_model_header
#include "model_header/model_header.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace mh = velmora::model_header;

// A checkpoint-like header: UNet, VAE and text-encoder tensors, F16, with
// consecutive data offsets; its data region holds `data_bytes` in total.
std::string checkpoint_header(std::uint64_t data_bytes) {
    std::string h = R"({"__metadata__": {"modelspec.architecture": "stable-diffusion-xl-v1-base"})";
    const int tensors = 2600;
    const std::uint64_t each = data_bytes / tensors / 2 * 2;
    for (int i = 0; i < tensors; ++i) {
        const char* part = i < 1700   ? "model.diffusion_model.input_blocks."
                           : i < 1950 ? "first_stage_model.decoder.up."
                                      : "conditioner.embedders.1.model.";
        const std::uint64_t begin = each * static_cast<std::uint64_t>(i);
        h += ", \"" + std::string(part) + std::to_string(i / 10) + ".transformer_blocks." +
             std::to_string(i % 10) + ".attn1.to_q.weight\": {\"dtype\": \"F16\", \"shape\": [" +
             std::to_string(each / 2) + "], \"data_offsets\": [" + std::to_string(begin) + ", " +
             std::to_string(begin + each) + "]}";
    }
    return h + "}";
}

struct Model {
    fs::path path;
    std::size_t header_bytes;
};

// A file of `total` bytes: length field, header, and a data region left as a hole.
Model sparse_model(std::uint64_t total) {
    const fs::path path =
        fs::temp_directory_path() / ("velmora-bench-" + std::to_string(total) + ".safetensors");
    const std::string header = checkpoint_header(total - 8 - 300'000);
    std::string head(8, '\0');
    for (int i = 0; i < 8; ++i)
        head[static_cast<std::size_t>(i)] = static_cast<char>((header.size() >> (8 * i)) & 0xFF);
    head += header;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
        ::ftruncate(fd, static_cast<off_t>(total)) != 0)
        std::abort();
    ::close(fd);
    return {path, header.size()};
}

constexpr std::uint64_t GiB = 1ull << 30;

template <class Read>
void run(benchmark::State& state, Read read) {
    const std::uint64_t total = static_cast<std::uint64_t>(state.range(0)) * GiB / 4;
    const Model model = sparse_model(total);
    for (auto _ : state) benchmark::DoNotOptimize(read(model.path));
    state.counters["file_GiB"] = static_cast<double>(total) / GiB;
    state.counters["header_KB"] = static_cast<double>(model.header_bytes) / 1000;
    fs::remove(model.path);
}

void BM_read_safetensors_header(benchmark::State& state) {
    run(state, mh::read_safetensors_header);
}
void BM_inspect_safetensors(benchmark::State& state) {
    run(state, mh::inspect_safetensors);
}

// Sizes in quarters of a GiB: 0.25, 2, 16 and 128 GiB.
BENCHMARK(BM_read_safetensors_header)->Arg(1)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inspect_safetensors)->Arg(1)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
