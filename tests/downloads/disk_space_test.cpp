/*
 * Tests the two decisions behind a download's disk check: reading the full size from a
 * Content-Range header, and refusing a file that does not fit. The free space comes from a
 * function passed in, so the limits can be tested to the byte without a full disk. One test at the
 * end queries a real volume.
 */
#include "downloads/disk_space.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace velmora::downloads {
namespace {

// A total of 0 stands for no usable size, whether the header is absent, malformed or gives * as
// its total.
struct RangeCase {
    std::string_view name;
    std::optional<std::string_view> value;
    std::int64_t total;
};

class ContentRangeTotal : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ContentRangeTotal, Reads) {
    EXPECT_EQ(_parse_total_from_content_range(GetParam().value), GetParam().total);
}

// The number after the slash must be the whole rest apart from trailing blanks, so 5000x gives 0.
// A number too large for 64 bits also gives 0 instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Downloads, ContentRangeTotal,
    ::testing::Values(RangeCase{"missing", std::nullopt, 0}, RangeCase{"empty", "", 0},
                      RangeCase{"range_and_total", "bytes 0-9/5000", 5000},
                      RangeCase{"unsatisfied", "bytes */1234", 1234},
                      RangeCase{"trailing_blanks", "bytes 0-9/5000  \t", 5000},
                      RangeCase{"unknown_total", "bytes 0-9/*", 0}, RangeCase{"no_slash", "5000", 0},
                      RangeCase{"text_after_total", "bytes 0-9/5000x", 0},
                      RangeCase{"beyond_64_bits", "bytes */99999999999999999999999", 0}),
    [](const auto& i) { return std::string(i.param.name); });

FreeSpaceFn fixed(std::uint64_t bytes) {
    return [bytes](const std::filesystem::path&) { return bytes; };
}

TEST(DiskSpace, PassesWhenItFitsExactly) {
    EXPECT_NO_THROW(_ensure_disk_space("/x", 1000, "m", fixed(1000)));
}

TEST(DiskSpace, RefusesOneByteShortWithBothSizes) {
    try {
        // The message counts in units of 1024³ bytes: 5368709120 is exactly 5 of them and
        // 1073741824 is 1.
        _ensure_disk_space("/x", 5368709120, "model.safetensors", fixed(1073741824));
        FAIL() << "no refusal";
    } catch (const DiskSpaceError& e) {
        EXPECT_STREQ(e.what(),
                     "Недостаточно места на диске для «model.safetensors»: нужно 5.00 ГБ, свободно 1.00 ГБ");
    }
    EXPECT_THROW(_ensure_disk_space("/x", 1001, "m", fixed(1000)), DiskSpaceError);
}

TEST(DiskSpace, NothingNeededOrUnknownFreeSpacePasses) {
    EXPECT_NO_THROW(_ensure_disk_space("/x", 0, "m", fixed(0)));
    EXPECT_NO_THROW(_ensure_disk_space("/x", -5, "m", fixed(0)));
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit FreeSpaceFn.
    const FreeSpaceFn failing = [](const std::filesystem::path&) -> std::uint64_t {
        throw std::system_error(std::make_error_code(std::errc::io_error));
    };
    // A failed query means the space is unknown, and that must not block a download.
    EXPECT_NO_THROW(_ensure_disk_space("/x", 10, "m", failing));
}

TEST(DiskSpace, StatvfsReadsARealVolumeAndFailsOnAMissingOne) {
    EXPECT_GT(statvfs_free_space(std::filesystem::temp_directory_path()), 0u);
    EXPECT_THROW(statvfs_free_space("/no/such/folder/here"), std::system_error);
}

}  // namespace
}  // namespace velmora::downloads
