#include "lora/lora_dataset.hpp"

#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/py.hpp"
#include "core/read_file.hpp"
#include "core/text.hpp"
#include "image/image_ops.hpp"

#include <algorithm>
#include <set>

namespace velmora::lora {
namespace {

namespace fs = std::filesystem;

const Logger log = get_logger("velmora.lora");

constexpr std::string_view DATASET_FOLDER = "lora_dataset";
constexpr std::string_view IMAGES_FOLDER = "images";
constexpr std::string_view THUMBS_FOLDER = "thumbs";

// Pictures are stored losslessly; level 1 writes a 2048² picture several
// times faster than the default level for files about a fifth larger.
constexpr int PNG_COMPRESSION = 1;
constexpr int THUMB_QUALITY = 82;

// The longest value of each text setting, in characters.
struct SettingRule {
    std::string_view key;
    std::size_t max_chars;
    bool folder_word;  // part of the export's folder name
};
constexpr SettingRule SETTINGS[] = {
    {"name", 200, false},  {"trigger", 100, true},       {"class_word", 100, true},
    {"family", 40, false}, {"caption_style", 40, false}, {"caption_template", MAX_CAPTION_CHARS, false}};
constexpr std::string_view CAPTION_STYLES[] = {"sentences", "tags"};
// Characters no folder name may hold on the systems the export is used on.
constexpr std::string_view FOLDER_FORBIDDEN = "/\\:*?\"<>|";

std::string text_of(const JsonObject& obj, std::string_view key) {
    const Json* v = obj.if_contains(key);
    return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

bool safe_file_name(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name != "." && name != "..";
}

// The thumbnail of a picture file: thumbs/<stem>.webp.
std::string thumb_name(std::string_view file) {
    return fs::path(file).stem().string() + ".webp";
}

void write_thumb(const image::Image& img, const fs::path& dest) {
    // A thumbnail is made again when lost: no need to wait for the disk.
    atomic_write_bytes(dest, image::encode_thumbnail(img, THUMB_SIDE, THUMB_QUALITY), FileAccess::shared,
                       Durability::cache);
}

// The picture's own file and the original a clean-up kept, when named.
std::vector<std::string> files_of(const JsonObject& record) {
    std::vector<std::string> out;
    if (std::string f = text_of(record, "file"); !f.empty()) out.push_back(std::move(f));
    if (const JsonObject* original = get_object(record, "original"))
        if (std::string f = text_of(*original, "file"); !f.empty()) out.push_back(std::move(f));
    return out;
}

// A loaded picture record, or none when it is unusable.
std::optional<JsonObject> clean_record(const Json& value, const fs::path& images) {
    const JsonObject* in = value.if_object();
    if (in == nullptr) return std::nullopt;
    const std::string id = text_of(*in, "id");
    const std::string file = text_of(*in, "file");
    std::error_code ec;
    if (id.empty() || !only_ascii_alnum(id) || !safe_file_name(file) ||
        !fs::is_regular_file(images / file, ec))
        return std::nullopt;
    JsonObject out = *in;
    const JsonObject* original = get_object(*in, "original");
    const std::string kept = original != nullptr ? text_of(*original, "file") : std::string();
    if (!safe_file_name(kept) || !fs::is_regular_file(images / kept, ec)) {
        out["original"] = nullptr;
        out["cleaned"] = false;
    }
    return out;
}

}  // namespace

LoraError::LoraError(Kind k, std::string s, std::string r)
    : std::runtime_error(s + (r.empty() ? "" : ": " + r)),
      kind(k),
      subject(std::move(s)),
      reason(std::move(r)) {}

JsonObject default_settings() {
    return JsonObject{{"name", ""},
                      {"trigger", ""},
                      {"class_word", ""},
                      {"family", "sdxl"},
                      {"caption_style", "sentences"},
                      {"caption_template", ""}};
}

std::size_t sweep_temporaries(const fs::path& data_dir) {
    const fs::path root = data_dir / DATASET_FOLDER;
    return remove_stale_temporaries(root) + remove_stale_temporaries(root / IMAGES_FOLDER) +
           remove_stale_temporaries(root / THUMBS_FOLDER);
}

LoraDataset::LoraDataset(const fs::path& data_dir)
    : root_(data_dir / DATASET_FOLDER),
      images_(root_ / IMAGES_FOLDER),
      thumbs_(root_ / THUMBS_FOLDER),
      settings_(default_settings()) {
    fs::create_directories(images_);
    fs::create_directories(thumbs_);
    const fs::path file = root_ / "dataset.json";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        sweep_leftovers();
        return;
    }
    JsonObject loaded;
    try {
        Json value = parse(read_file(file));
        if (!value.is_object()) throw std::runtime_error("not a JSON object");
        loaded = std::move(value.get_object());
    } catch (const std::exception& e) {
        // Nothing is swept either: the pictures stay for whoever mends the file.
        log.warning("LoRA dataset: " + file.string() + " is damaged and was left as it is: " + e.what());
        return;
    }
    if (const JsonObject* s = get_object(loaded, "settings"))
        for (const auto& rule : SETTINGS)
            if (const Json* v = s->if_contains(rule.key); v != nullptr && v->is_string())
                settings_[rule.key] = *v;
    std::set<std::string> seen;
    if (const JsonArray* list = get_array(loaded, "images")) {
        for (const Json& value : *list) {
            if (images_list_.size() == MAX_IMAGES) break;
            auto record = clean_record(value, images_);
            if (record && seen.insert(text_of(*record, "id")).second)
                images_list_.push_back(std::move(*record));
        }
    }
    sweep_leftovers();
}

void LoraDataset::sweep_leftovers() const {
    std::set<std::string> kept_images;
    std::set<std::string> kept_thumbs;
    for (const Json& v : images_list_) {
        for (const std::string& name : files_of(v.get_object())) {
            kept_images.insert(name);
            kept_thumbs.insert(thumb_name(name));
        }
    }
    const auto sweep = [](const fs::path& dir, const std::set<std::string>& keep) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (!keep.contains(entry.path().filename().string())) fs::remove(entry.path(), ec);
    };
    sweep(images_, kept_images);
    sweep(thumbs_, kept_thumbs);
}

void LoraDataset::save_locked() const {
    JsonObject record;
    record["settings"] = settings_;
    record["images"] = images_list_;
    atomic_write_json(root_ / "dataset.json", record, {.indent = 1});
}

JsonObject* LoraDataset::find_locked(const std::string& id) {
    for (Json& v : images_list_)
        if (text_of(v.get_object(), "id") == id) return &v.get_object();
    return nullptr;
}

JsonObject LoraDataset::data() const {
    std::lock_guard lock(mutex_);
    return JsonObject{{"settings", settings_}, {"images", images_list_}};
}

JsonObject LoraDataset::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

JsonArray LoraDataset::images() const {
    std::lock_guard lock(mutex_);
    return images_list_;
}

std::optional<JsonObject> LoraDataset::image(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const Json& v : images_list_)
        if (text_of(v.get_object(), "id") == id) return v.get_object();
    return std::nullopt;
}

std::size_t LoraDataset::size() const {
    std::lock_guard lock(mutex_);
    return images_list_.size();
}

JsonObject LoraDataset::update_settings(const JsonObject& changes, const std::vector<std::string>& families) {
    JsonObject next = settings();
    for (const auto& rule : SETTINGS) {
        const Json* v = changes.if_contains(rule.key);
        if (v == nullptr) continue;
        const std::string text = py_strip(v->is_string() ? std::string(v->get_string()) : py_str(*v));
        if (cp_len(text) > rule.max_chars)
            throw LoraError(LoraError::Kind::bad_setting, std::string(rule.key),
                            "не длиннее " + std::to_string(rule.max_chars) + " символов");
        if (rule.folder_word &&
            (text.find_first_of(FOLDER_FORBIDDEN) != std::string::npos ||
             std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })))
            throw LoraError(LoraError::Kind::bad_setting, std::string(rule.key),
                            "без знаков / \\ : * ? \" < > | — из него складывается имя папки");
        next[rule.key] = text;
    }
    const std::string family = text_of(next, "family");
    if (!family.empty() && std::find(families.begin(), families.end(), family) == families.end())
        throw LoraError(LoraError::Kind::unknown_family, family);
    const std::string style = text_of(next, "caption_style");
    if (std::find(std::begin(CAPTION_STYLES), std::end(CAPTION_STYLES), style) == std::end(CAPTION_STYLES))
        throw LoraError(LoraError::Kind::bad_setting, "caption_style", "sentences или tags");
    std::lock_guard lock(mutex_);
    settings_ = std::move(next);
    save_locked();
    return settings_;
}

std::string LoraDataset::write_picture(const image::Image& img, const std::string& stem) const {
    const std::string file = stem + ".png";
    write_thumb(img, thumbs_ / thumb_name(file));
    atomic_write_bytes(images_ / file, image::encode_png(img, PNG_COMPRESSION));
    return file;
}

PreparedImage LoraDataset::prepare(std::string bytes, const std::string& name,
                                   const std::string& source) const {
    if (bytes.size() > MAX_IMAGE_BYTES) throw LoraError(LoraError::Kind::image_too_large, name);
    std::optional<image::Image> img;
    try {
        img = image::Image::decode_view(bytes);
    } catch (const image::ImageError& e) {
        throw LoraError(LoraError::Kind::not_an_image, name, e.what());
    }
    const std::string id = random_hex(12);
    JsonObject record;
    record["id"] = id;
    record["file"] = write_picture(*img, id);
    record["width"] = img->width();
    record["height"] = img->height();
    record["caption"] = "";
    record["source"] = source;
    record["added"] = Clock::now();
    record["cleaned"] = false;
    record["original"] = nullptr;
    return {std::move(record)};
}

void LoraDataset::check_room(std::size_t more) const {
    const std::size_t total = size() + more;
    if (total > MAX_IMAGES) throw LoraError(LoraError::Kind::too_many_images, std::to_string(total));
}

JsonArray LoraDataset::add(std::vector<PreparedImage> prepared) {
    JsonArray out;
    {
        std::lock_guard lock(mutex_);
        if (images_list_.size() + prepared.size() <= MAX_IMAGES) {
            for (auto& p : prepared) {
                images_list_.push_back(p.record);
                out.push_back(std::move(p.record));
            }
            save_locked();
            return out;
        }
    }
    discard(prepared);
    throw LoraError(LoraError::Kind::too_many_images, std::to_string(size() + prepared.size()));
}

void LoraDataset::discard(const std::vector<PreparedImage>& images) const {
    for (const auto& p : images) remove_files(p.record);
}

void LoraDataset::remove_files(const JsonObject& record) const {
    std::error_code ec;
    for (const std::string& name : files_of(record)) {
        if (!safe_file_name(name)) continue;
        fs::remove(images_ / name, ec);
        fs::remove(thumbs_ / thumb_name(name), ec);
    }
}

bool LoraDataset::remove(const std::string& id) {
    JsonObject gone;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(images_list_.begin(), images_list_.end(),
                               [&](const Json& v) { return text_of(v.get_object(), "id") == id; });
        if (it == images_list_.end()) return false;
        gone = it->get_object();
        images_list_.erase(it);
        save_locked();
    }
    remove_files(gone);
    return true;
}

JsonArray LoraDataset::clear() {
    JsonArray gone;
    {
        std::lock_guard lock(mutex_);
        gone = std::move(images_list_);
        images_list_ = JsonArray();
        save_locked();
    }
    JsonArray ids;
    for (const Json& v : gone) {
        remove_files(v.get_object());
        ids.push_back(v.get_object().at("id"));
    }
    return ids;
}

JsonArray LoraDataset::set_captions(const std::map<std::string, std::string>& captions) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, text] : captions) {
        if (find_locked(id) == nullptr) throw LoraError(LoraError::Kind::unknown_image, id);
        if (cp_len(text) > MAX_CAPTION_CHARS) throw LoraError(LoraError::Kind::caption_too_long, id);
    }
    JsonArray changed;
    for (Json& v : images_list_) {
        JsonObject& rec = v.get_object();
        const auto it = captions.find(text_of(rec, "id"));
        if (it == captions.end()) continue;
        rec["caption"] = it->second;
        changed.push_back(rec);
    }
    if (!changed.empty()) save_locked();
    return changed;
}

JsonObject LoraDataset::replace_cleaned(const std::string& id, std::string bytes) {
    if (!image(id)) throw LoraError(LoraError::Kind::unknown_image, id);
    std::optional<image::Image> img;
    try {
        img = image::Image::decode_view(bytes);
    } catch (const image::ImageError& e) {
        throw LoraError(LoraError::Kind::not_an_image, id, e.what());
    }
    const std::string file = write_picture(*img, id + "-clean-" + random_hex(6));
    std::string superseded;
    JsonObject out;
    {
        std::lock_guard lock(mutex_);
        JsonObject* rec = find_locked(id);
        if (rec == nullptr) {
            remove_files(JsonObject{{"file", file}});
            throw LoraError(LoraError::Kind::unknown_image, id);
        }
        // The first original is the one an undo brings back; a picture
        // cleaned twice drops the first cleaned copy.
        if (get_object(*rec, "original") == nullptr)
            (*rec)["original"] = JsonObject{
                {"file", (*rec)["file"]}, {"width", (*rec)["width"]}, {"height", (*rec)["height"]}};
        else
            superseded = text_of(*rec, "file");
        (*rec)["file"] = file;
        (*rec)["width"] = img->width();
        (*rec)["height"] = img->height();
        (*rec)["cleaned"] = true;
        out = *rec;
        save_locked();
    }
    if (!superseded.empty()) remove_files(JsonObject{{"file", superseded}});
    return out;
}

std::optional<JsonObject> LoraDataset::undo_clean(const std::string& id) {
    std::string cleaned_file;
    JsonObject out;
    {
        std::lock_guard lock(mutex_);
        JsonObject* rec = find_locked(id);
        const JsonObject* original = rec != nullptr ? get_object(*rec, "original") : nullptr;
        if (original == nullptr) return std::nullopt;
        cleaned_file = text_of(*rec, "file");
        const JsonObject kept = *original;
        for (const char* key : {"file", "width", "height"}) (*rec)[key] = kept.at(key);
        (*rec)["original"] = nullptr;
        (*rec)["cleaned"] = false;
        out = *rec;
        save_locked();
    }
    remove_files(JsonObject{{"file", cleaned_file}});
    return out;
}

std::optional<fs::path> LoraDataset::file(const std::string& id) const {
    const auto rec = image(id);
    if (!rec) return std::nullopt;
    return images_ / text_of(*rec, "file");
}

std::optional<fs::path> LoraDataset::original(const std::string& id) const {
    const auto rec = image(id);
    const JsonObject* kept = rec ? get_object(*rec, "original") : nullptr;
    if (kept == nullptr) return std::nullopt;
    return images_ / text_of(*kept, "file");
}

std::optional<fs::path> LoraDataset::thumb(const std::string& id) const {
    const auto rec = image(id);
    if (!rec) return std::nullopt;
    const std::string file = text_of(*rec, "file");
    const fs::path dest = thumbs_ / thumb_name(file);
    std::error_code ec;
    if (!fs::is_regular_file(dest, ec)) write_thumb(image::Image::decode(read_file(images_ / file)), dest);
    return dest;
}

}  // namespace velmora::lora
