// Starter models on a loopback hub: the nine files in order with their
// events and the marker, aliases and sizes that count as present, an engine
// that already holds a model of its own, and a first run cut short.
#include "comfy_manager/comfy_manager.hpp"

#include "config/settings.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "support/archive_server.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velmora::comfy_manager {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

using velmora::testing::read_file;

// Writes exactly n bytes, creating the parent folders, so a test can place a file right at a size
// limit or one byte above it.
void write_size(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(n, 'm');
}

std::vector<std::string> labels(const std::vector<StarterModel>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.label);
    return out;
}

// Member order matters: io is built before http and hub and destroyed after them, and mgr is given
// a pointer to http, which therefore has to come first.
struct Starter : ::testing::Test {
    velmora::testing::TempDir dir;
    velmora::testing::ScopedEnv env;
    asio::io_context io;
    config::Settings settings;
    net::HttpClient http{io.get_executor()};
    ComfyManager mgr{settings, {}, &http};
    // Every file is served with 1100000 bytes, above the 1000000 a model has to exceed, so a
    // downloaded model counts as present on the next look.
    test::ArchiveServer hub{io, std::string(1100000, 'w')};
    std::vector<std::pair<std::string, std::string>> events;
    fs::path models = dir.path() / "engine" / "ComfyUI" / "models";
    fs::path marker = dir.path() / "data" / ".starter_models_done";

    Starter() {
        // The data folder, install folder and sources are set after mgr is built, so these tests
        // rely on mgr reading them when it is called.
        env.set("VELMORA_DATA_DIR", (dir.path() / "data").string());
        settings.comfy_install_dir = (dir.path() / "engine").string();
        mgr.sources.hub_base = hub.url("");
        mgr.sources.style_lora_owner = "owner-a";
        mgr.sources.embeddings_owner = "owner-b";
        mgr.on_event = [this](const std::string& kind, const std::string& text) { events.emplace_back(kind, text); };
        fs::create_directories(models);
    }
    // Runs the download on io until it ends and lets its exception through. An empty list leaves
    // it to the manager to work out what is missing.
    void ensure(std::optional<std::vector<StarterModel>> list) {
        net::run_awaitable(io, mgr.ensure_starter_models(std::move(list)));
    }
    // The files asked for, without the one-byte probes.
    std::vector<std::string> fetched() const {
        std::vector<std::string> out;
        for (const auto& r : hub.requests())
            if (!r.header("Range")) out.push_back(r.target);
        return out;
    }
};

TEST_F(Starter, AFreshEngineGetsAllNineInOrder) {
    const auto missing = mgr._missing_starter_models(true);
    ASSERT_EQ(missing.size(), 9u);
    // Set as for an install run, which makes setup_step count; where it is left alone, setup_step
    // stays 0.
    mgr.setup_total = 9;
    ensure(missing);
    EXPECT_EQ(fetched(), (std::vector<std::string>{
                             "/Comfy-Org/Krea-2/resolve/main/diffusion_models/krea2_turbo_int8_convrot.safetensors",
                             "/Comfy-Org/Krea-2/resolve/main/text_encoders/qwen3vl_4b_fp8_scaled.safetensors",
                             "/Comfy-Org/Krea-2/resolve/main/vae/qwen_image_vae.safetensors",
                             "/owner-a/krea2_turbo_style_reference/resolve/main/krea2_style_reference.safetensors",
                             "/stable-diffusion-v1-5/stable-diffusion-v1-5/resolve/main/v1-5-pruned-emaonly.safetensors",
                             "/ByteDance/Hyper-SD/resolve/main/Hyper-SD15-2steps-lora.safetensors",
                             "/latent-consistency/lcm-lora-sdv1-5/resolve/main/pytorch_lora_weights.safetensors",
                             "/owner-b/Embedding_SD1.5/resolve/main/epiCRealism.pt",
                             "/owner-b/Embedding_SD1.5/resolve/main/style-paintmagic.pt"}));
    // The hub calls this file pytorch_lora_weights.safetensors, so it is saved under a name of its
    // own.
    EXPECT_TRUE(fs::exists(models / "loras" / "lcm-lora-sdv1-5.safetensors"));
    // One announcement, then one event for each of the nine models.
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events[0], (std::pair<std::string, std::string>{
                             "setup", "Загрузка базовых моделей (Krea 2 + AI-кисть): 9 файлов…"}));
    EXPECT_EQ(events[9].second, "Установлена модель: Позитивный эмбеддинг (paintmagic)");
    EXPECT_EQ(mgr.setup_step, 9);
    EXPECT_EQ(mgr.detail, "Загружено 9 из 9 · Позитивный эмбеддинг (paintmagic)");
    EXPECT_EQ(mgr.progress, 1.0);
    // Compared byte for byte, with its two-space indent and no final line feed. The names are
    // those on disk, not those on the hub, so the LCM file appears under its saved name.
    EXPECT_EQ(read_file(marker), R"({
  "version": 1,
  "comfy_tag": "v0.45.0",
  "comfy_commit": "1e719279f56558b2c6d5d2f2aa590b197559f1f6",
  "models": [
    "krea2_turbo_int8_convrot.safetensors",
    "qwen3vl_4b_fp8_scaled.safetensors",
    "qwen_image_vae.safetensors",
    "krea2_style_reference.safetensors",
    "v1-5-pruned-emaonly.safetensors",
    "Hyper-SD15-2steps-lora.safetensors",
    "lcm-lora-sdv1-5.safetensors",
    "epiCRealism.pt",
    "style-paintmagic.pt"
  ]
})");
    EXPECT_TRUE(mgr._missing_starter_models(true).empty()) << "the marker ends the step";
}

TEST_F(Starter, AliasesAndSizesCountAsPresent) {
    // An alias counts despite its spaces and capitals, as it is one byte above the limit.
    // Embeddings have a lower limit: 1000 bytes is still missing and 1001 is present. With the
    // checkpoint exactly at its limit, two of nine are present and seven remain.
    write_size(models / "vae" / "Qwen Image VAE.safetensors", 1000001);
    write_size(models / "embeddings" / "epiCRealism.pt", 1000);
    write_size(models / "embeddings" / "style-paintmagic.pt", 1001);
    write_size(models / "checkpoints" / "v1-5-pruned-emaonly.safetensors", 1000000);  // not above 1 MB
    const auto missing = mgr._missing_starter_models(false);
    EXPECT_EQ(labels(missing),
              (std::vector<std::string>{"Krea 2 Turbo (INT8)", "Krea 2 Text Encoder (Qwen3-VL 4B)",
                                        "Krea 2 Style Reference LoRA", "AI-кисть", "Hyper-SD 2-step (AI-кисть)",
                                        "LCM LoRA (AI-кисть)", "Позитивный эмбеддинг (epiCRealism)"}));
    // No list is passed, so the manager finds the same seven by itself.
    ensure(std::nullopt);
    EXPECT_EQ(fetched().size(), 7u);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(mgr.setup_step, 0) << "no install run counts";
}

TEST_F(Starter, AnEngineWithAModelOfItsOwnGetsNone) {
    // Neither file counts as a model: the first is large enough but ends in .part, the second is
    // exactly at the limit. All nine stay missing and no marker is written.
    write_size(models / "diffusion_models" / "flux.part", 2000000);
    write_size(models / "checkpoints" / "small.safetensors", 1000000);
    EXPECT_EQ(mgr._missing_starter_models(false).size(), 9u);
    EXPECT_FALSE(fs::exists(marker));
    // The extension matches whatever its case. Asking for the missing list is enough to write the
    // marker here, without any download, so the question has a side effect.
    write_size(models / "diffusion_models" / "own.GGUF", 2000000);
    EXPECT_TRUE(mgr._missing_starter_models(false).empty());
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(Starter, AFirstRunCutShortIsTakenUpAtTheNextStart) {
    hub.script = [](const test::ReceivedRequest& r, const std::optional<test::ArchiveServer::Range>&,
                    test::ArchiveServer::Answer& a) {
        // Only the second row gets the 404; for other targets the answer is left as the hub
        // prepared it.
        if (r.target.find("qwen3vl") != std::string::npos) a = {404, {}, "gone", {}, {}};
    };
    // A plain try is used because the message is checked too: it has to name the model by its
    // label.
    try {
        ensure(mgr._missing_starter_models(true));
        ADD_FAILURE() << "row 2 should fail";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "HTTP 404 при скачивании Krea 2 Text Encoder (Qwen3-VL 4B)");
    }
    // Without the marker the step stays open, while the first row's finished file is kept.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::exists(models / "diffusion_models" / "krea2_turbo_int8_convrot.safetensors"));

    // Row 1's own file is no reason to stop: the next start fetches the rest.
    hub.script = nullptr;
    // The file from row 1 is above the size limit, yet it is a starter model and not the user's
    // own, so the list is not emptied: nine less one leaves eight.
    const auto missing = mgr._missing_starter_models(false);
    ASSERT_EQ(missing.size(), 8u);
    EXPECT_EQ(missing.front().label, "Krea 2 Text Encoder (Qwen3-VL 4B)");
    ensure(missing);
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(Starter, APinnedEmbeddingMustMatch) {
    // Pins are looked up by file name. This one has the length of a SHA-256 in hex but does not
    // match the bytes served.
    mgr.sources.starter_sha256 = {{"epiCRealism.pt", std::string(64, 'a')}};
    auto list = mgr._missing_starter_models(true);
    // Leaves one row, so the exception can only come from the pinned file.
    std::erase_if(list, [](const StarterModel& m) { return m.filename != "epiCRealism.pt"; });
    EXPECT_THROW(ensure(list), std::runtime_error);
    // A file that fails its check must not appear under its final name, and the marker must not
    // close the step.
    EXPECT_FALSE(fs::exists(models / "embeddings" / "epiCRealism.pt"));
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace velmora::comfy_manager
