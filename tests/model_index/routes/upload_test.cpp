/*
 * Uploads model files over real connections and checks where the bytes land, which refusal comes
 * back and what stays on disk. An upload's body is written to a staging folder under the models
 * folder, and an accepted file ends up in the folder of its kind. The put() helper builds the raw
 * request, and upload() sends it and parses the reply. Staging may be cleared a little after the
 * reply arrives, so tests wait for it to become empty instead of asserting at once. The free-space
 * answer can be replaced through free_.
 */
#include "model_index/routes/served_routes.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <thread>

namespace velmora::model_index::test {
namespace {

using velmora::testing::read_file;

std::string put(const std::string& query, const std::string& body, bool chunked = false) {
    std::string req = "PUT /api/models/upload?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (chunked) {
        req += "Transfer-Encoding: chunked\r\n\r\n";
        // Cuts the body into 7-byte chunks, so that it reaches the server in pieces: an 18-byte
        // body becomes chunks of 7, 7 and 4 bytes.
        for (std::size_t at = 0; at < body.size(); at += 7) {
            const auto part = body.substr(at, 7);
            char size[16];
            // Chunk sizes are hexadecimal in HTTP, hence %zx.
            std::snprintf(size, sizeof size, "%zx\r\n", part.size());
            req += size + part + "\r\n";
        }
        // The zero-length chunk marks the end of the body; without it the upload would count as
        // cut off.
        return req + "0\r\n\r\n";
    }
    return req + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class Upload : public ServedRoutes {
protected:
    Upload() {
        // Set before the routes are registered. The lambda looks at free_ on each call, so a test
        // can still replace the answer later.
        deps_.free_space = [this](const fs::path& p) { return free_ ? free_(p) : downloads::statvfs_free_space(p); };
        register_routes();
    }
    Reply upload(const std::string& query, const std::string& body, bool chunked = false) {
        return parse_reply(send(put(query, body, chunked)));
    }
    fs::path staging() const { return models() / ".velmora_upload"; }
    // A missing folder counts as empty, because an upload refused early never creates it.
    bool staging_empty() const { return !fs::exists(staging()) || fs::is_empty(staging()); }

    downloads::FreeSpaceFn free_;  // none: the real query
};

TEST_F(Upload, ContentLengthAndChunkedBodiesArrive) {
    const std::string bytes(100'000, 'x');
    // %5C is a backslash, so the name arrives as a Windows path. Its last part is kept with its
    // letter case, and the extension is recognised in mixed case.
    const auto a = upload("name=C:%5Cmodels%5Cmy.LoRA.SafeTensors&kind=loras&family=sdxl", bytes);
    ASSERT_EQ(a.status, 200) << dumps(a.body);
    EXPECT_EQ(a.body.at("folder"), "loras");
    EXPECT_EQ(a.body.at("name"), "my.LoRA.SafeTensors");
    EXPECT_EQ(a.body.at("model").at("family"), "sdxl");
    EXPECT_EQ(read_file(models() / "loras" / "my.LoRA.SafeTensors"), bytes);
    // No kind is given here, so the folder is chosen by the route.
    const auto b = upload("name=flux1-dev-Q8_0.gguf", "chunked body bytes", true);
    ASSERT_EQ(b.status, 200) << dumps(b.body);
    EXPECT_EQ(b.body.at("folder"), "diffusion_models");
    EXPECT_EQ(read_file(models() / "diffusion_models" / "flux1-dev-Q8_0.gguf"), "chunked body bytes");
    wait([this] { return staging_empty(); });
    // One call for each of the two accepted uploads.
    EXPECT_EQ(invalidated_, 2);
}

// `folder_or_detail` is the chosen folder for a 200 and the refusal text otherwise; left empty,
// the text is not compared.
struct AutoCase {
    std::string_view name, query;
    int status;
    std::string_view folder_or_detail, stored;
};

class UploadTable : public Upload, public ::testing::WithParamInterface<AutoCase> {};

TEST_P(UploadTable, DecidesOrRefuses) {
    const auto& p = GetParam();
    // The body is plain text and not a model, so what decides is the query.
    const auto a = upload(std::string(p.query), "not a real model");
    ASSERT_EQ(a.status, p.status) << dumps(a.body);
    if (p.status == 200) {
        EXPECT_EQ(a.body.at("folder"), Json(std::string(p.folder_or_detail)));
        EXPECT_EQ(a.body.at("name"), Json(std::string(p.stored)));
    } else if (!p.folder_or_detail.empty()) {
        EXPECT_EQ(a.body.at("detail"), Json(std::string(p.folder_or_detail)));
    }
    wait([this] { return staging_empty(); });
}

constexpr std::string_view NAME_REFUSAL =
    "Нужен файл модели: .safetensors, .gguf, .ckpt, .pt, .pth, .bin, .onnx, .torchscript";

// "wai-v14" is recognised but "hawaii" is not: the letters inside a longer word do not count. The
// preprocessor is stored under its repository's path, not directly in the folder. A name that is
// just an extension is refused like a wrong extension. An unknown kind is a 400, while a bad or
// missing name is a 422.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadTable,
    ::testing::Values(
        AutoCase{"TextEncoderGguf", "name=umt5-xxl-encoder-Q8_0.gguf", 200, "text_encoders", "umt5-xxl-encoder-Q8_0.gguf"},
        AutoCase{"QwenGguf", "name=Qwen2.5-VL-7B-Q4.gguf", 200, "text_encoders", "Qwen2.5-VL-7B-Q4.gguf"},
        AutoCase{"Preprocessor", "name=dw-ll_ucoco_384.onnx", 200, "preprocessors", "yzd-v/DWPose/dw-ll_ucoco_384.onnx"},
        AutoCase{"CheckpointName", "name=my_sdxl_model.safetensors", 200, "checkpoints", "my_sdxl_model.safetensors"},
        AutoCase{"WaiHyphen", "name=wai-v14.safetensors", 200, "checkpoints", "wai-v14.safetensors"},
        AutoCase{"Unrecognised", "name=model.safetensors", 422, "Velmora не узнал этот файл — выберите тип вручную", ""},
        AutoCase{"Hawaii", "name=hawaii.safetensors", 422, "Velmora не узнал этот файл — выберите тип вручную", ""},
        AutoCase{"Zip", "name=a.zip", 422, NAME_REFUSAL, ""},
        AutoCase{"Dots", "name=..", 422, NAME_REFUSAL, ""},
        AutoCase{"Hidden", "name=.safetensors", 422, NAME_REFUSAL, ""},
        AutoCase{"ControlChar", "name=a%01b.safetensors", 422, NAME_REFUSAL, ""},
        AutoCase{"NoName", "kind=loras", 422, "", ""},
        AutoCase{"Clip", "name=a.safetensors&kind=clip", 400, "Unknown model kind", ""}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Upload, RefusalsComeBeforeTheBodyIsRead) {
    run(engine_.stop());
    // The client may notice the stopped engine late; without this wait the upload could still be
    // accepted.
    wait([this] { return !client_->online(); });
    const auto a = upload("name=a.safetensors&kind=loras", std::string(1000, 'z'));
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body.at("detail"), "Движок генерации недоступен");
    // The folder was never created, so no byte of the body was written.
    EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(Upload, ConflictKeepsTheInstalledFile) {
    write_file(models() / "loras" / "a.safetensors", "installed");
    const auto a = upload("name=a.safetensors&kind=loras", "new bytes");
    EXPECT_EQ(a.status, 409);
    EXPECT_EQ(a.body.at("detail"), "В папке loras уже есть a.safetensors");
    EXPECT_EQ(read_file(models() / "loras" / "a.safetensors"), "installed");
    wait([this] { return staging_empty(); });
}

TEST_F(Upload, ParallelUploadsOfOneNameNeverMixBytes) {
    const std::string one(3'000'000, '1'), two(3'000'000, '2');
    // Calls exchange() directly because send() waits for its client to finish, which would run the
    // two uploads one after the other.
    auto first = std::async(std::launch::async, [&] { return exchange(server_.port(), put("name=p.safetensors&kind=vae", one)); });
    auto second = std::async(std::launch::async, [&] { return exchange(server_.port(), put("name=p.safetensors&kind=vae", two)); });
    wait([&] {
        return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    std::vector<int> statuses{parse_reply(first.get()).status, parse_reply(second.get()).status};
    // Either upload may win, so the statuses are sorted before they are compared.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
    const auto installed = read_file(models() / "vae" / "p.safetensors");
    // Each body repeats a single character, so a file with bytes of both would equal neither.
    EXPECT_TRUE(installed == one || installed == two);
    wait([this] { return staging_empty(); });
}

TEST_F(Upload, ClientGoneMidBodyLeavesNothing) {
    // Half of it is more than a batch of the body file: the client goes
    // while a batch may still be on its way to the disk.
    auto req = put("name=g.safetensors&kind=loras", std::string(10'000'000, 'g'));
    // The header still declares 10,000,000 bytes, but only about half of the request is sent.
    req.resize(req.size() / 2);
    send(req, true);
    wait([this] { return staging_empty(); });
    EXPECT_FALSE(fs::exists(models() / "loras" / "g.safetensors"));
}

TEST_F(Upload, DeclaredLengthBeyondFreeSpaceIs413) {
    // Ten free bytes against a declared length of 1000.
    free_ = [](const fs::path&) { return std::uint64_t{10}; };
    const auto a = upload("name=big.safetensors&kind=loras", std::string(1000, 'b'));
    EXPECT_EQ(a.status, 413);
    EXPECT_TRUE(a.body.at("detail").as_string().starts_with("Недостаточно места на диске")) << dumps(a.body);
    wait([this] { return staging_empty(); });
}

// A disk that fills while the body is written: the staging folder on a small
// tmpfs (root only), the free-space check passed by an injected answer.
TEST_F(Upload, DiskFullWhileWritingIs413) {
    // The mount point has to exist before the mount.
    fs::create_directories(staging());
    if (::geteuid() != 0 || ::mount("tmpfs", staging().c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "needs root and a tmpfs mount";
    // Unmounts on every way out of the test, before the fixture is destroyed. It is built after
    // the skip above, so a skipped test unmounts nothing. MNT_DETACH works even while a file there
    // is still open.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{staging()};
    // Claims 1 TiB free, so the check passes and the write itself has to fail: 6,000,000 bytes do
    // not fit into 4 MiB (4,194,304 bytes).
    free_ = [](const fs::path&) { return std::uint64_t{1} << 40; };
    const std::string body(6'000'000, 'f');
    // A chunked body declares no length, so both forms are tried.
    for (const bool chunked : {false, true}) {
        const auto a = upload("name=full.safetensors&kind=loras", body, chunked);
        EXPECT_EQ(a.status, 413) << chunked;
        EXPECT_TRUE(a.body.at("detail").as_string().starts_with("Недостаточно места на диске")) << dumps(a.body);
        wait([this] { return staging_empty(); });
        EXPECT_FALSE(fs::exists(models() / "loras" / "full.safetensors"));
    }
}

TEST_F(Upload, PicklesOnlyFromThisPc) {
    // Goes to the router directly, since a request through the server would come from loopback.
    // The last argument is the peer's address, here another machine on the network.
    net::Request req("PUT", "/api/models/upload?name=evil.ckpt&kind=checkpoints", {{"Host", "x"}},
                     std::string("192.168.1.20"));
    const auto res = run(router_.handle(req));
    EXPECT_EQ(res.status(), 403);
    EXPECT_FALSE(fs::exists(staging()));
    // The same kind of file is accepted over loopback.
    const auto a = upload("name=ok.ckpt&kind=checkpoints", "pickle");
    EXPECT_EQ(a.status, 200);
}

}  // namespace
}  // namespace velmora::model_index::test
