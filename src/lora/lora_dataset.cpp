#include "lora/lora_dataset.hpp"

#include "core/log.hpp"

#include <fstream>
#include <sstream>

namespace velmora::lora {
namespace {

const Logger log = get_logger("velmora.lora");

}  // namespace

LoraDataset::LoraDataset(const std::filesystem::path& data_dir, std::function<void(Json)> /*broadcast*/) {
    const std::filesystem::path root = data_dir / "lora_dataset";
    std::filesystem::create_directories(root);
    const std::filesystem::path file = root / "dataset.json";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open the file");
        std::ostringstream text;
        text << in.rdbuf();
        Json value = parse(text.str());
        if (!value.is_object()) throw std::runtime_error("not a JSON object");
        data_ = std::move(value.get_object());
    } catch (const std::exception& e) {
        log.warning("LoRA dataset: " + file.string() + " is damaged and was left as it is: " + e.what());
    }
}

}  // namespace velmora::lora
