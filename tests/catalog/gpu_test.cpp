/*
 * Checks how the engine's device report becomes one GPU record with a cleaned name, a short name,
 * a generation and memory in GiB, and how system RAM is found. gpu_info picks one device from the
 * list and takes RAM from the system object, falling back to the host. FixedHostRam replaces the
 * host's figure in the tests that reach that fallback, so their results do not depend on the
 * machine.
 */
#include "catalog/gpu.hpp"

#include "core/json.hpp"
#include "catalog/host_ram.hpp"

#include <gtest/gtest.h>

namespace velmora::catalog {
namespace {

using testing::FixedHostRam;
using testing::GIB;

// A null name or figure leaves the key out altogether, which lets a test tell a missing field from
// an empty name or a zero.
Json devices(std::initializer_list<std::pair<Json, Json>> list) {
    JsonArray out;
    for (const auto& [name, vram] : list) {
        JsonObject d{{"type", "cuda"}};
        if (!name.is_null()) d["name"] = name;
        if (!vram.is_null()) d["vram_total"] = vram;
        out.push_back(std::move(d));
    }
    return out;
}

// The memory figures are divided by 2^30 and rounded to one decimal: 25757220864 bytes are about
// 23.99 and give 24.0, and 68447973376 bytes are about 63.75 and give 63.7.
TEST(GpuInfo, Rtx4090Record) {
    const Json system = parse(R"({"system": {"ram_total": 68447973376}, "devices": []})");
    const auto gpu = gpu_info(devices({{"cuda:0 NVIDIA GeForce RTX 4090 : native", 25757220864}}), system);
    ASSERT_TRUE(gpu);
    EXPECT_EQ(dumps(gpu->to_json()),
              R"({"name": "NVIDIA GeForce RTX 4090", "short_name": "RTX 4090", "vram_gb": 24.0, "gen": "ada", )"
              R"("ram_gb": 63.7})");
}

TEST(GpuInfo, NamesAndGenerations) {
    struct Case {
        const char* raw;
        const char* name;
        const char* short_name;
        const char* gen;
    };
    // The device prefix and the allocator part after the spaced colon are cut from the name; the
    // short name also loses the NVIDIA, GeForce or AMD words, in any case. A blank name becomes
    // "GPU". The generation comes from the name alone, and models without a rule, such as GTX
    // 1080, are "other".
    const Case cases[] = {
        {"cuda:0 AMD Radeon RX 7900 XTX : native", "AMD Radeon RX 7900 XTX", "Radeon RX 7900 XTX", "amd"},
        {"NVIDIA RTX A4000", "NVIDIA RTX A4000", "RTX A4000", "ampere"},
        {"NVIDIA RTX 6000 Ada Generation", "NVIDIA RTX 6000 Ada Generation", "RTX 6000 Ada Generation", "ada"},
        {"NVIDIA GeForce GTX 1660 SUPER", "NVIDIA GeForce GTX 1660 SUPER", "GTX 1660 SUPER", "turing"},
        {"NVIDIA GeForce GTX 1080", "NVIDIA GeForce GTX 1080", "GTX 1080", "other"},
        {"Intel(R) Arc(TM) A770 Graphics", "Intel(R) Arc(TM) A770 Graphics", "Intel(R) Arc(TM) A770 Graphics", "other"},
        {"cuda:0 NVIDIA GeForce RTX 5090 : cudaMallocAsync", "NVIDIA GeForce RTX 5090", "RTX 5090", "blackwell"},
        {"NVIDIA B200", "NVIDIA B200", "B200", "blackwell"},
        {"ROCm:1   amd instinct mi300", "amd instinct mi300", "instinct mi300", "amd"},
        // An allocator part after a colon goes, whatever the spacing.
        {"xpu:0 Ada Lovelace  :  pytorch extra", "Ada Lovelace", "Ada Lovelace", "ada"},
        {"mps", "mps", "mps", "other"},
        {"cpu", "cpu", "cpu", "other"},
        {"  ", "GPU", "GPU", "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const auto gpu = gpu_info(devices({{c.raw, 8 * GIB}}), JsonObject{{"ram_total", 16 * GIB}});
        // ASSERT is needed here because the lines below dereference the optional.
        ASSERT_TRUE(gpu);
        EXPECT_EQ(gpu->name, c.name);
        EXPECT_EQ(gpu->short_name, c.short_name);
        EXPECT_EQ(gpu->gen, c.gen);
        EXPECT_EQ(gpu->vram_gb, 8.0);
        EXPECT_EQ(gpu->ram_gb, 16.0);
    }
}

// The device with the most memory wins, and on a tie the earlier one stays. A figure sent as text
// takes part as a number: "17179869184" is 16 GiB and beats the 8 GiB device.
TEST(GpuInfo, ChoosesLargestFirstOfEquals) {
    const auto big_last = gpu_info(devices({{"small", 8 * GIB}, {"big", 24 * GIB}}));
    ASSERT_TRUE(big_last);
    EXPECT_EQ(big_last->name, "big");
    const auto equal = gpu_info(devices({{"first", 8 * GIB}, {"second", 8 * GIB}}));
    EXPECT_EQ(equal->name, "first");
    EXPECT_EQ(gpu_info(devices({{"text", "17179869184"}, {"other", 8 * GIB}}))->vram_gb, 16.0);
}

TEST(GpuInfo, MissingAndUnreadableFigures) {
    FixedHostRam host(32 * GIB);
    EXPECT_FALSE(gpu_info(nullptr));
    EXPECT_FALSE(gpu_info(JsonArray{}));
    // A device with neither a name nor memory yields no record, and an empty name with zero memory
    // counts the same. Memory without a name is enough for a record, which is then called "GPU".
    EXPECT_FALSE(gpu_info(devices({{nullptr, nullptr}})));
    EXPECT_FALSE(gpu_info(devices({{"", 0}})));
    const auto nameless = gpu_info(devices({{nullptr, 4 * GIB}}));
    ASSERT_TRUE(nameless);
    EXPECT_EQ(nameless->name, "GPU");
    EXPECT_EQ(nameless->gen, "other");
    EXPECT_EQ(nameless->ram_gb, 32.0);  // no system object: the host
    // Figures the engine should not send read as no VRAM instead of failing.
    for (const Json& odd : {Json("lots"), Json(JsonArray{1}), Json(JsonObject{}), Json(1e300)}) {
        // The name alone keeps the device, so the odd figure costs only the memory value. 1e300 is
        // a valid number but far beyond any integer type, so it must be refused before conversion.
        const auto gpu = gpu_info(devices({{"RTX 3060", odd}}));
        ASSERT_TRUE(gpu) << dumps(odd);
        EXPECT_EQ(gpu->vram_gb, 0.0);
    }
    EXPECT_EQ(gpu_info(devices({{"RTX 3060", 12.9 * GIB}}))->vram_gb, 12.9);
    EXPECT_FALSE(gpu_info(JsonArray{Json("not a device")}));
}

TEST(SystemRam, ReadsEngineFigureElseHost) {
    // The figure of 7.96 GiB is chosen so that rows falling back to the host read 8.0, which also
    // shows the rounding to one decimal.
    FixedHostRam host(static_cast<std::uint64_t>(7.96 * GIB));
    struct Case {
        const char* name;
        Json system;
        double gb;
    };
    // The nested ram_total is tried first, then the flat one, then the host. Zero, negative and
    // unreadable figures count as absent and pass on to the next source, so a nested zero beside a
    // flat 8589934592 gives 8.0.
    const Case cases[] = {
        {"nested", parse(R"({"system": {"ram_total": 34359738368}})"), 32.0},
        {"flat_text", parse(R"({"ram_total": "17179869184"})"), 16.0},
        {"nested_zero_falls_to_flat", parse(R"({"system": {"ram_total": 0}, "ram_total": 8589934592})"), 8.0},
        {"nested_zero_then_host", parse(R"({"system": {"ram_total": 0}})"), 8.0},
        {"fraction_cut", parse(R"({"ram_total": 17179869184.9})"), 16.0},
        {"null", Json(nullptr), 8.0},
        {"list", parse("[1, 2]"), 8.0},
        {"unreadable", parse(R"({"ram_total": "lots"})"), 8.0},
        {"negative", parse(R"({"ram_total": -5})"), 8.0},
        {"system_not_object", parse(R"({"system": "x", "ram_total": 4294967296})"), 4.0},
        {"system_list", parse(R"({"system": [1]})"), 8.0},
    };
    for (const Case& c : cases) EXPECT_EQ(system_ram_gb(c.system), c.gb) << c.name;
}

// A host figure of 0 stands for a failed query. It comes through as 0.0, so callers get a number
// and not an error.
TEST(SystemRam, HostFailureGivesZero) {
    FixedHostRam host(0);
    EXPECT_EQ(_host_ram_gb(), 0.0);
    EXPECT_EQ(system_ram_gb(), 0.0);
}

TEST(Figures, FixedPointHalvesToEven) {
    // 9.5, 10.5 and 0.25 are exact in binary, so they are true ties and go to the even digit: 10,
    // 10 and 0.2. Rounding halves up would give 11 and 0.3 for the last two.
    EXPECT_EQ(fixed(9.5, 0), "10");
    EXPECT_EQ(fixed(10.5, 0), "10");
    EXPECT_EQ(fixed(0.25, 1), "0.2");
    EXPECT_EQ(fixed(19.15, 1), "19.1");  // 19.15 is a little below the half
    EXPECT_EQ(fixed(4.6259, 1), "4.6");
    EXPECT_EQ(fixed(12.0, 0), "12");
}

}  // namespace
}  // namespace velmora::catalog
