/*
 * Checks the index's SHA-256 and fast fingerprint against Python's hashlib, run as a child process
 * over the same file, so the expected values do not come from the C++ code. Patterned files go to
 * the temporary folder and are hashed by both sides. The later tests put records and cache entries
 * into the index by hand, then watch which cached keys survive a digest, when a stored one is
 * reused and how a duplicate is picked by size and fingerprint.
 */
#include "model_index/fixture.hpp"

#include "core/text.hpp"

#include <cstdio>

namespace velmora::model_index::test {
namespace {

// Python's own answer for the same bytes.
std::string python(const std::string& code) {
    // The single quotes let double quotes and newlines through the shell unchanged, so `code` must
    // not contain a single quote itself.
    const std::string cmd = "/usr/bin/python3 -c '" + code + "'";
    // A failed popen gives a null pointer: the loop is skipped, pclose is not called and the
    // result is empty.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    char buf[256];
    while (pipe && fgets(buf, sizeof buf, pipe.get())) out += buf;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Bytes that differ at every offset, so each slice counts.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // `i * 7` alone repeats every 256 bytes; `i / 251` shifts it, so offset 0 gives 0 but offset
    // 256 gives 1792 + 1, which is 1 in a byte.
    for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xff);
    return s;
}

std::string python_fingerprint(const fs::path& p) {
    // Gives "size:hexdigest". Up to 3 × 1048576 = 3145728 bytes the file is hashed whole; one byte
    // more gives slices at 0, 1572864 and 2097153, where the last two overlap and bytes 1048576 to
    // 1572863 are left out.
    return python("import hashlib,os;p=\"" + p.string() +
                  "\";n=os.path.getsize(p);S=1<<20;f=open(p,\"rb\");h=hashlib.sha256()\n"
                  "if n<=3*S: h.update(f.read())\n"
                  "else:\n"
                  " [(f.seek(o),h.update(f.read(S))) for o in (0,n//2,n-S)]\n"
                  "print(str(n)+\":\"+h.hexdigest())");
}

struct SizeCase {
    std::string_view name;
    std::size_t size;
};

class Fingerprint : public IndexTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(Fingerprint, MatchesTheSlicesHashlibReads) {
    const auto p = dir_.path() / "f.bin";
    write_file(p, pattern(GetParam().size));
    EXPECT_EQ(compute_fast_fingerprint(p), python_fingerprint(p));
}

INSTANTIATE_TEST_SUITE_P(Digests, Fingerprint,
                         ::testing::Values(SizeCase{"empty", 0}, SizeCase{"three_slices_whole", 3145728},
                                           SizeCase{"one_byte_more_sliced", 3145729}),
                         [](const auto& i) { return std::string(i.param.name); });

using Digests = IndexTest;

TEST_F(Digests, Sha256IsHashlibsUpperCaseAndStoredOnce) {
    const auto p = dir_.path() / "m.safetensors";
    write_file(p, pattern(5000000));
    auto index = make_index();
    const auto m = record("checkpoints", "m.safetensors", p.string(), 5000000);
    m->mtime = 1700000000.0;
    index->items.put(m->key(), m);
    // The mtime is 0.4 s off the record's and the entry still counts as current: `kind` survives
    // the digest.
    index->cache[p.string()] = parse(R"({"v": 2, "kind": "checkpoint", "size": 5000000, "mtime": 1700000000.4})");
    const auto digest = index->file_sha256(m->key());
    EXPECT_EQ(digest, python("import hashlib;print(hashlib.sha256(open(\"" + p.string() +
                             "\",\"rb\").read()).hexdigest().upper())"));
    EXPECT_EQ(index->cache.at(p.string()).at("kind"), "checkpoint");
    fs::remove(p);  // the stored digest answers without reading
    EXPECT_EQ(index->file_sha256(m->key()), digest);
    EXPECT_THROW(index->file_sha256("checkpoints/none"), NotFoundError);
}

TEST_F(Digests, StaleEntryKeepsOnlyTheDigestsOwnKeys) {
    const auto p = dir_.path() / "m.safetensors";
    write_file(p, "abc");
    auto index = make_index();
    const auto m = record("checkpoints", "m.safetensors", p.string(), 3);
    m->mtime = 1700000005.0;
    index->items.put(m->key(), m);
    // Five seconds off the record's mtime makes the entry stale, so `v` and `kind` must go when
    // the fingerprint is stored.
    index->cache[p.string()] = parse(R"({"v": 2, "kind": "checkpoint", "size": 3, "mtime": 1700000000.0})");
    const auto fp = index->fast_fingerprint(m->key());
    EXPECT_EQ(index->cache.at(p.string()), (JsonObject{{"fp", fp}, {"size", 3}, {"mtime", 1700000005.0}}));
}

TEST_F(Digests, DuplicateSearch) {
    const auto a = dir_.path() / "a.safetensors";
    const auto b = dir_.path() / "b.safetensors";
    write_file(a, pattern(4000000));
    auto other = pattern(4000000);
    // The middle slice of a 4000000-byte file starts at offset 2000000, so one flipped bit there
    // changes the fingerprint while the size stays equal.
    other[2000000] ^= 1;
    write_file(b, other);
    write_file(dir_.path() / "upload.bin", pattern(4000000));
    auto index = make_index();
    index->items.put("loras/b.safetensors", record("loras", "b.safetensors", b.string(), 4000000));
    // This record has the wanted size but its path is a folder; the search must get past it.
    index->items.put("preprocessors/hf/x/y", record("preprocessors", "hf/x/y", dir_.path().string(), 4000000));
    index->items.put("loras/a.safetensors", record("loras", "a.safetensors", a.string(), 4000000));
    const auto fp = compute_fast_fingerprint(dir_.path() / "upload.bin");
    const auto found = index->find_duplicate(4000000, fp);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "a.safetensors");
    EXPECT_FALSE(index->find_duplicate(4000000, py_upper(fp)));
    EXPECT_FALSE(index->find_duplicate(0, fp));
    // Fingerprints of the same-size files were kept.
    EXPECT_TRUE(index->cache.at(b.string()).as_object().contains("fp"));
}

}  // namespace
}  // namespace velmora::model_index::test
