// GGUF fixtures: every value type read or passed over, the limits on pairs,
// strings, arrays and nesting, cut files, and every architecture rule.
#include "model_header/fixtures.hpp"

namespace velmora::model_header::testing {
namespace {

using namespace std::string_view_literals;

// Line for a file that told the reader nothing it keeps. It is also what a file gives when reading
// fails partway: evidence found before the failure is dropped, not reported in part.
constexpr std::string_view BASE = R"({"kind": "gguf", "dtype": "gguf", "v": 2})";
// Expected when the pair `general.architecture` = "flux" was read and the whole pass succeeded.
// Most limit cases use that pair as a probe: this line means the reader coped with the odd pair
// beside it, BASE means it gave up.
constexpr std::string_view FLUX =
    R"({"kind": "diffusion", "dtype": "gguf", "v": 2, "meta_arch": "flux", "arch": "Flux"})";

// The name becomes both the file name and, through case_name, the test name, so it must be unique.
// Fields without a parameter here, such as `more` and `missing`, are set on the returned fixture.
Fixture G(std::string name, std::string bytes, std::string_view expected) {
    return Fixture{"gguf_" + name + ".gguf", std::move(bytes), std::string(expected)};
}

// An array value: element type, count and the elements' bytes.
std::string array(std::uint32_t elem_type, std::uint64_t count, std::string_view elems = "") {
    // The count is not checked against `elems`, so a case can promise more elements than it
    // supplies: array(4, 10'000'000) is just 12 bytes, 4 for the type and 8 for the count.
    return le32(elem_type) + le64(count) + std::string(elems);
}

// `levels` arrays nested in one another, the innermost empty.
std::string nested_arrays(int levels) {
    std::string v;
    // Starts at 1 because the innermost array is added after the loop. nested_arrays(64) is 63
    // arrays that each hold one array (type 9), then an empty one: 64 levels in 64 * 12 = 768
    // bytes.
    for (int i = 1; i < levels; ++i) v += array(9, 1);
    return v + array(0, 0);
}

// Where the architecture pair stands decides what a case proves. Placed after the odd pair, FLUX
// shows that the reader resumed at exactly the right byte. Placed before it, BASE shows that a
// later failure discards what was already read, and FLUX that the oddity was no failure.
std::vector<Fixture> head_and_limits() {
    // A whole pair (key, type 8 for a string, value) without a file head, so that it can be placed
    // at an offset of its own further down.
    const std::string arch = gstr("general.architecture") + le32(8) + gstr("flux");
    // A cut string keeps the bytes it has: 100 promised and 4 present still give "flux". A cut
    // scalar that is passed over does no harm, but a cut integer or flag fails. The array seeks
    // probe 64-bit arithmetic: 2^61 elements of 8 bytes make 2^64, which would wrap to 0 and look
    // like an empty array; 2^63 bytes exceed a signed offset; 2^63 - 1 fits until the current
    // position is added. Seeking past the end is accepted by itself, and fails once another pair
    // has to be read there.
    std::vector<Fixture> out = {
        G("empty", "", BASE),
        G("other_magic", "GGML" + Gguf().str("general.architecture", "flux").bytes().substr(4), BASE),
        G("version_1", Gguf(1).str("general.architecture", "flux").bytes(), BASE),
        G("version_4", Gguf(4).str("general.architecture", "flux").bytes(), BASE),
        G("version_2", Gguf(2).str("general.architecture", "flux").bytes(), FLUX),
        G("head_cut", "GGUF" + le32(3) + le32(0), BASE),
        G("upper_case_arch", Gguf().str("general.architecture", "FLUX").bytes(), FLUX),
        G("string_at_limit",
          Gguf().str("general.name", std::string(1'000'000, 'x')).str("general.architecture", "flux").bytes(),
          FLUX),
        G("string_over_limit",
          Gguf().str("general.architecture", "flux").str("general.name", std::string(1'000'001, 'x')).bytes(),
          BASE),
        G("key_over_limit",
          Gguf().str("general.architecture", "flux").str(std::string(1'000'001, 'k'), "v").bytes(), BASE),
        G("cut_inside_pairs",
          Gguf().str("general.architecture", "flux").u32("general.file_type", 15).count(3).bytes(), BASE),
        G("cut_string_value", Gguf().raw("general.architecture", 8, le64(100) + "flux").bytes(), FLUX),
        G("cut_passed_over_scalar", Gguf().str("general.architecture", "flux").raw("f", 12, "abc").bytes(),
          FLUX),
        G("cut_decoded_integer",
          Gguf().str("general.architecture", "flux").raw("general.file_type", 4, "\x0f").bytes(), BASE),
        G("cut_flag", Gguf().str("general.architecture", "flux").raw("f", 7, "").bytes(), BASE),
        G("cut_type_code", Gguf().str("general.architecture", "flux").count(2).bytes() + gstr("k") + "\x04",
          BASE),
        G("type_13", Gguf().str("general.architecture", "flux").raw("x", 13, "").bytes(), BASE),
        G("array_unknown_type_empty",
          Gguf().raw("x", 9, array(13, 0)).str("general.architecture", "flux").bytes(), FLUX),
        G("array_unknown_type", Gguf().raw("x", 9, array(13, 1)).str("general.architecture", "flux").bytes(),
          BASE),
        G("arrays_nested_at_limit",
          Gguf().raw("x", 9, nested_arrays(64)).str("general.architecture", "flux").bytes(), FLUX),
        G("arrays_nested_over_limit",
          Gguf().raw("x", 9, nested_arrays(65)).str("general.architecture", "flux").bytes(), BASE),
        G("array_seek_overflows_width",
          Gguf().str("general.architecture", "flux").raw("x", 9, array(10, 1ull << 61)).bytes(), BASE),
        G("array_seek_beyond_offsets",
          Gguf().str("general.architecture", "flux").raw("x", 9, array(0, 1ull << 63)).bytes(), BASE),
        G("array_seek_position_overflows",
          Gguf().str("general.architecture", "flux").raw("x", 9, array(0, (1ull << 63) - 1)).bytes(), BASE),
        G("array_seek_past_end_last",
          Gguf().str("general.architecture", "flux").raw("x", 9, array(0, 1ull << 40)).bytes(), FLUX),
        G("array_seek_past_end_then_pair",
          Gguf().raw("x", 9, array(0, 1ull << 40)).str("general.architecture", "flux").bytes(), BASE),
    };

    // 512 pairs are read; the 513th is not.
    Gguf seen, unseen;
    // Both files get the fillers p0 to p510, which leaves one slot below the limit of 512.
    for (int i = 0; i < 511; ++i) {
        seen.u32("p" + std::to_string(i), static_cast<std::uint32_t>(i));
        unseen.u32("p" + std::to_string(i), static_cast<std::uint32_t>(i));
    }
    // Takes the 512th slot, so the architecture added next is the 513th pair. In `seen` that slot
    // goes to the architecture itself.
    unseen.u32("p511", 511);
    out.push_back(G("pair_512", seen.str("general.architecture", "flux").bytes(), FLUX));
    // The file is well formed and nothing fails; the architecture is simply never reached, hence
    // BASE.
    out.push_back(G("pair_513", unseen.str("general.architecture", "flux").bytes(), BASE));

    // 10,000,000 UINT32 values passed over with one seek; the next pair sits
    // beyond a 40 MB hole.
    const std::string tokens = Gguf().raw("tokenizer.ggml.scores", 9, array(4, 10'000'000)).count(2).bytes();
    // The head declares two pairs though one is written; the second comes from `more`. Without
    // count(2) the reader would stop before the hole and the case would prove nothing.
    Fixture big = G("array_ten_million", tokens, FLUX);
    // 10,000,000 elements of 4 bytes are 40,000,000 bytes, so the second pair starts exactly where
    // the seek must land. The fixture holds just the two ends, not the bytes between them.
    big.more = {{tokens.size() + 40'000'000, arch}};
    out.push_back(std::move(big));

    // Arrays of strings are read up to their 200,000th element; reading goes
    // on inside the array and misreads what follows.
    std::string strings = array(8, 200'001);
    // Each element is an empty string, 8 bytes of length. After 200,000 of them the reader stands
    // 8 bytes before the next pair and takes the last element for an empty key. The following
    // length, 20 for "general.architecture", is then read as a type code, which is unknown, and
    // the file fails.
    for (int i = 0; i < 200'001; ++i) strings += le64(0);
    out.push_back(G("array_strings_over_limit",
                    Gguf().raw("tokens", 9, strings).str("general.architecture", "flux").bytes(), BASE));

    // A path with no file behind it must give the same line as an empty file, not an error.
    Fixture missing = G("missing", "", BASE);
    missing.missing = true;
    out.push_back(std::move(missing));
    return out;
}

// In the first two files the architecture pair comes last, so a wrong width for any one type
// shifts everything after it and FLUX is lost. The remaining files store the architecture itself
// under different types.
std::vector<Fixture> value_types() {
    // One value of every type passed over (keys the reader does not keep).
    Gguf every;
    // The byte counts are the point here: types 0 and 1 take one byte, 2 and 3 take two. The
    // contents do not matter, as long as the next key starts in the right place.
    every.raw("t0", 0, "\x01").raw("t1", 1, "\xff").raw("t2", 2, "ab").raw("t3", 3, "cd");
    // The `sv` suffix is needed because the value starts with NUL bytes; as a plain C string it
    // would be empty. The four bytes are 1.0 as a little-endian float.
    every.raw("t4", 4, le32(7))
        .raw("t5", 5, le32(0xFFFFFFFF))
        .raw("t6", 6, "\0\0\x80\x3f"sv)
        .raw("t7", 7, "\x02");
    // Three elements of type 2 need 6 bytes, which "aabbcc" supplies.
    every.str("t8", "text").raw("t9", 9, array(2, 3, "aabbcc")).raw("t10", 10, le64(9));
    every.raw("t11", 11, le64(1)).raw("t12", 12, std::string(8, '\x11'));
    // Arrays of every scalar type, of strings and of arrays.
    Gguf arrays;
    // Types 8 and 9 are left out because their elements have no fixed width; they are added after
    // the loop.
    for (const std::uint32_t t : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 10u, 11u, 12u}) {
        // Type 7 is a one-byte flag that sits among wider types, so it has to be named in the
        // first test; otherwise it would fall through to 8. Types 10 to 12 are the ones meant to
        // get there.
        const std::size_t width = t <= 1 || t == 7 ? 1 : t <= 3 ? 2 : t <= 6 ? 4 : 8;
        // Three elements each, so type 12 supplies 24 bytes and type 7 supplies 3.
        arrays.raw("a" + std::to_string(t), 9, array(t, 3, std::string(3 * width, '\x01')));
    }
    // Strings of 1 and 2 bytes, so a reader that took the first length for both would lose its
    // place.
    arrays.raw("a8", 9, array(8, 2, gstr("x") + gstr("yz")));
    // The inner arrays differ in type, which forces the reader to take a new type and count for
    // each element of the outer one.
    arrays.raw("a9", 9, array(9, 2, array(8, 1, gstr("q")) + array(4, 1, le32(3))));

    // A file whose single pair is the architecture, so the expected line shows how that type turns
    // into text, or that it does not.
    const auto arch_as = [](std::uint32_t vtype, std::string_view bytes) {
        return Gguf().raw("general.architecture", vtype, bytes).bytes();
    };
    return {
        G("every_type_passed_over", every.str("general.architecture", "flux").bytes(), FLUX),
        G("every_array_type", arrays.str("general.architecture", "flux").bytes(), FLUX),
        G("arch_uint32", arch_as(4, le32(5)),
          R"({"kind": "gguf", "dtype": "gguf", "v": 2, "meta_arch": "5"})"),
        G("arch_int32", arch_as(5, le32(static_cast<std::uint32_t>(-3))),
          R"({"kind": "gguf", "dtype": "gguf", "v": 2, "meta_arch": "-3"})"),
        G("arch_uint64", arch_as(10, le64(18446744073709551615ull)),
          R"({"kind": "gguf", "dtype": "gguf", "v": 2, "meta_arch": "18446744073709551615"})"),
        G("arch_zero", arch_as(10, le64(0)), BASE),
        G("arch_flag", arch_as(7, "\x05"),
          R"({"kind": "gguf", "dtype": "gguf", "v": 2, "meta_arch": "true"})"),
        G("arch_flag_false", arch_as(7, std::string(1, '\0')), BASE),
        G("arch_float", arch_as(6, "\0\0\x80\x3f"sv), BASE),
        G("arch_array", arch_as(9, array(8, 1, gstr("flux"))), BASE),
        G("arch_replacement",
          arch_as(8, gstr("FLUX\xff\xe0\x80x\xed\xa0\x80\xc0\xaf\xf4\x90\x80\x80\xc3\xa9\xf0\x9f\x98\x80\xf0"
                          "\x9f\x98")),
          R"({"kind": "diffusion", "dtype": "gguf", "v": 2, "meta_arch": "flux\ufffd\ufffd\ufffdx\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\u00e9\ud83d\ude00\ufffd", "arch": "Flux"})"),
        G("arch_case_mapping", arch_as(8, gstr("\xc4\xb0\xe2\x84\xaa \xce\xa3\xce\x91\xce\xa3 \xc3\x84")),
          R"({"kind": "gguf", "dtype": "gguf", "v": 2, "meta_arch": "i\u0307k \u03c3\u03b1\u03c2 \u00e4"})"),
    };
}

// Expected lines are compared as text, so the order of members counts too: `gguf_quant` comes
// before `meta_arch`, which comes before `arch`.
std::vector<Fixture> rules() {
    // Gives the builder, not the bytes, so that cases can chain further pairs before calling
    // bytes().
    const auto A = [](std::string_view arch) { return Gguf().str("general.architecture", arch); };
    // With no architecture in the file, the quantisation is the one thing that can be added to
    // BASE. A number without a row, such as 4, 9 or 33, therefore gives BASE itself.
    const auto ftype = [](std::uint32_t vtype, std::string_view bytes) {
        return Gguf().raw("general.file_type", vtype, bytes).bytes();
    };
    // A telling name overrides the architecture: "flux" with a Klein name is Flux2. Embedding
    // lengths are found by the end of the key, whatever stands before it, and the type matters:
    // 4096 as UINT64 counts, as INT64 it does not, and a flag is skipped in favour of the next
    // key. For repeated keys the later value holds: `a` goes from 2560 to 4096 and gives flux2
    // alone, where 2560 would add zimage. A `clip.vision.` pair turns llama 4096 from flux2 to
    // qwen, even when its value is an array.
    return {
        G("flux_klein_name", A("flux").str("general.name", "FLUX.2 Klein 4B").bytes(),
          R"({"kind": "diffusion", "dtype": "gguf", "v": 2, "meta_arch": "flux", "arch": "Flux2"})"),
        G("flux2_arch", A("flux2").bytes(),
          R"({"kind": "diffusion", "dtype": "gguf", "v": 2, "meta_arch": "flux2", "arch": "Flux2"})"),
        G("krea_name", A("qwen_image").str("general.name", "Krea 2 Realtime").bytes(),
          R"({"kind": "diffusion", "dtype": "gguf", "v": 2, "meta_arch": "qwen_image", "arch": "Krea2"})"),
        G("sdxl", A("sdxl").bytes(),
          R"({"kind": "checkpoint", "dtype": "gguf", "v": 2, "meta_arch": "sdxl", "arch": "SDXL"})"),
        G("sd15", A("SD1.5").bytes(),
          R"({"kind": "checkpoint", "dtype": "gguf", "v": 2, "meta_arch": "sd1.5", "arch": "SD15"})"),
        G("lumina", A("lumina2").bytes(),
          R"({"kind": "diffusion", "dtype": "gguf", "v": 2, "meta_arch": "lumina2", "arch": "ZImage"})"),
        G("zimage_name", Gguf().str("general.name", "Z-Image Turbo").bytes(),
          R"({"kind": "diffusion", "dtype": "gguf", "v": 2, "arch": "ZImage"})"),
        G("qwen_image", A("qwen_image").bytes(),
          R"({"kind": "diffusion", "dtype": "gguf", "v": 2, "meta_arch": "qwen_image", "arch": "QwenImage"})"),
        G("qwen_image_name", A("qwen2").str("general.name", "Qwen-Image Edit").bytes(),
          R"({"kind": "diffusion", "dtype": "gguf", "v": 2, "meta_arch": "qwen2", "arch": "QwenImage"})"),
        G("qwen3_2560", A("qwen3").u32("qwen3.embedding_length", 2560).bytes(),
          R"({"kind": "text_encoder", "dtype": "gguf", "v": 2, "meta_arch": "qwen3", "compat_families": ["flux2", "zimage"]})"),
        G("qwen3_2560_vl_name",
          A("qwen3").str("general.name", "Qwen3-VL-4B").u32("qwen3.embedding_length", 2560).bytes(),
          R"({"kind": "text_encoder", "dtype": "gguf", "v": 2, "meta_arch": "qwen3", "compat_families": ["krea2", "flux3"]})"),
        G("qwen2vl_3584", A("qwen2vl").u32("qwen2vl.embedding_length", 3584).bytes(),
          R"({"kind": "text_encoder", "dtype": "gguf", "v": 2, "meta_arch": "qwen2vl", "compat_families": ["moss"]})"),
        G("llama_4096_vision",
          A("llama").u32("llama.embedding_length", 4096).u32("clip.vision.block_count", 24).bytes(),
          R"({"kind": "text_encoder", "dtype": "gguf", "v": 2, "meta_arch": "llama", "compat_families": ["qwen"]})"),
        G("llama_4096_vision_array",
          A("llama")
              .u32("llama.embedding_length", 4096)
              .raw("clip.vision.image_mean", 9, array(6, 1, "abcd"))
              .bytes(),
          R"({"kind": "text_encoder", "dtype": "gguf", "v": 2, "meta_arch": "llama", "compat_families": ["qwen"]})"),
        G("llama_4096", A("llama").u32("llama.embedding_length", 4096).bytes(),
          R"({"kind": "text_encoder", "dtype": "gguf", "v": 2, "meta_arch": "llama", "compat_families": ["flux2"]})"),
        G("llama_5120", A("llama").u32("llama.embedding_length", 5120).bytes(),
          R"({"kind": "text_encoder", "dtype": "gguf", "v": 2, "meta_arch": "llama"})"),
        G("embedding_int64_missing", A("llama").raw("llama.embedding_length", 11, le64(4096)).bytes(),
          R"({"kind": "text_encoder", "dtype": "gguf", "v": 2, "meta_arch": "llama"})"),
        G("embedding_uint64", A("llama").raw("llama.embedding_length", 10, le64(4096)).bytes(),
          R"({"kind": "text_encoder", "dtype": "gguf", "v": 2, "meta_arch": "llama", "compat_families": ["flux2"]})"),
        G("embedding_flag_skipped",
          A("qwen3").raw("a.embedding_length", 7, "\x01").u32("b.embedding_length", 2560).bytes(),
          R"({"kind": "text_encoder", "dtype": "gguf", "v": 2, "meta_arch": "qwen3", "compat_families": ["flux2", "zimage"]})"),
        G("embedding_repeated_key",
          A("qwen3")
              .u32("a.embedding_length", 2560)
              .u32("b.embedding_length", 3584)
              .u32("a.embedding_length", 4096)
              .bytes(),
          R"({"kind": "text_encoder", "dtype": "gguf", "v": 2, "meta_arch": "qwen3", "compat_families": ["flux2"]})"),
        G("arch_repeated", A("flux").str("general.architecture", "t5encoder").bytes(),
          R"({"kind": "text_encoder", "dtype": "gguf", "v": 2, "meta_arch": "t5encoder", "compat_families": ["flux1"]})"),
        G("t5", A("t5encoder").bytes(),
          R"({"kind": "text_encoder", "dtype": "gguf", "v": 2, "meta_arch": "t5encoder", "compat_families": ["flux1"]})"),
        G("sd3_unrecognised", A("sd3").bytes(),
          R"({"kind": "gguf", "dtype": "gguf", "v": 2, "meta_arch": "sd3"})"),
        G("file_type_15", ftype(4, le32(15)),
          R"({"kind": "gguf", "dtype": "gguf", "v": 2, "gguf_quant": "GGUF Q4_K_M"})"),
        G("file_type_0", ftype(4, le32(0)),
          R"({"kind": "gguf", "dtype": "gguf", "v": 2, "gguf_quant": "F32"})"),
        G("file_type_32", ftype(4, le32(32)),
          R"({"kind": "gguf", "dtype": "gguf", "v": 2, "gguf_quant": "BF16"})"),
        G("file_type_int32", ftype(5, le32(7)),
          R"({"kind": "gguf", "dtype": "gguf", "v": 2, "gguf_quant": "GGUF Q8_0"})"),
        G("file_type_uint64", ftype(10, le64(1)),
          R"({"kind": "gguf", "dtype": "gguf", "v": 2, "gguf_quant": "F16"})"),
        G("file_type_4_no_row", ftype(4, le32(4)), BASE),
        G("file_type_9_no_row", ftype(4, le32(9)), BASE),
        G("file_type_33_no_row", ftype(4, le32(33)), BASE),
        G("file_type_float32", ftype(6, "\0\0\x70\x41"sv), BASE),
        G("file_type_int64", ftype(11, le64(15)), BASE),
        G("file_type_flag", ftype(7, "\x01"), BASE),
        G("quant_before_meta_arch", A("flux").u32("general.file_type", 2).bytes(),
          R"({"kind": "diffusion", "dtype": "gguf", "v": 2, "gguf_quant": "GGUF Q4_0", "meta_arch": "flux", "arch": "Flux"})"),
    };
}

}  // namespace

std::vector<Fixture> gguf_fixtures() {
    std::vector<Fixture> all;
    // The list's elements are const, so each part is taken by value; that copy is what allows the
    // fixtures to be moved out below. With a reference the move would silently copy.
    for (auto part : {head_and_limits(), value_types(), rules()}) {
        for (auto& f : part) all.push_back(std::move(f));
    }
    return all;
}

}  // namespace velmora::model_header::testing
