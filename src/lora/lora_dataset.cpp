/*
 * Keeps a set of training pictures on disk: PNG files, their thumbnails, and dataset.json with the
 * settings and one record for each picture. The constructor loads the records, or rebuilds them
 * from the picture files when dataset.json is missing or damaged, and sweeps files no record
 * names. New pictures are written by prepare without the lock and join the set in add; what is not
 * added goes to discard. Changes to the list or the settings are made and saved under mutex_, and
 * files a change leaves over are deleted only after the new record is saved.
 */
#include "lora/lora_dataset.hpp"

#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "core/py.hpp"
#include "core/read_file.hpp"
#include "core/text.hpp"
#include "image/image_ops.hpp"
#include "image/png_chunks.hpp"
#include "lora/export_rules.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <set>

namespace velmora::lora {
namespace {

namespace fs = std::filesystem;

const Logger log = get_logger("velmora.lora");

constexpr std::string_view DATASET_FOLDER = "lora_dataset";
constexpr std::string_view IMAGES_FOLDER = "images";
constexpr std::string_view THUMBS_FOLDER = "thumbs";

constexpr int THUMB_QUALITY = 82;
// Most entries of images/ looked at when the records are rebuilt from it.
constexpr std::size_t MAX_FOLDER_ENTRIES = 20 * MAX_IMAGES;

// The longest value of each text setting, in characters.
struct SettingRule {
    std::string_view key;
    std::size_t max_chars;
    bool folder_word;  // part of the export's folder name
};
// Both load and update_settings walk this table, so a key that is not listed here is neither read
// from dataset.json nor changed by a request. A new setting also needs its default in
// default_settings.
constexpr SettingRule SETTINGS[] = {
    {"name", 200, false},  {"trigger", 100, true},       {"class_word", 100, true},
    {"family", 40, false}, {"caption_style", 40, false}, {"caption_template", MAX_CAPTION_CHARS, false}};
// The schema in events.cpp lists the same two values; they have to change together.
constexpr std::string_view CAPTION_STYLES[] = {"sentences", "tags"};
// Characters no folder name may hold on the systems the export is used on.
constexpr std::string_view FOLDER_FORBIDDEN = "/\\:*?\"<>|";

// A missing key and a value that is no string both give an empty text, which the callers treat as
// absent.
std::string text_of(const JsonObject& obj, std::string_view key) {
    const Json* v = obj.if_contains(key);
    return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Names read from dataset.json are joined to a folder's path. A separator or ".." would lead out
// of that folder, and an empty name or "." would mean the folder itself.
bool plain_file_name(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name != "." && name != "..";
}

// The thumbnail of a picture file: thumbs/<stem>.webp.
std::string thumb_name(std::string_view file) {
    // Only the extension changes, so "abc.png" has "abc.webp", and a cleaned copy, having a stem
    // of its own, has a thumbnail of its own.
    return fs::path(file).stem().string() + ".webp";
}

void write_thumb(const image::Image& img, const fs::path& dest) {
    // A thumbnail is made again when lost: no need to wait for the disk.
    atomic_write_bytes(dest, image::encode_thumbnail(img, THUMB_SIDE, THUMB_QUALITY), FileAccess::shared,
                       Durability::cache);
}

// The picture's own file and the original a clean-up kept, when named.
std::vector<std::string> files_of(const JsonObject& record) {
    // The names are given as they stand in the record, unchecked; remove_files tests them before
    // it deletes anything.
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
    // The id becomes part of file names, as in replace_cleaned, hence letters and digits only. A
    // record whose picture is gone is dropped, since there would be nothing to show or export.
    if (id.empty() || !only_ascii_alnum(id) || !plain_file_name(file) ||
        !fs::is_regular_file(images / file, ec))
        return std::nullopt;
    JsonObject out = *in;
    const JsonObject* original = get_object(*in, "original");
    const std::string kept = original != nullptr ? text_of(*original, "file") : std::string();
    // A picture that was not cleaned arrives here too: its kept name is empty, which
    // plain_file_name refuses. Where the original is gone the picture stays, but it can no longer
    // be undone.
    if (!plain_file_name(kept) || !fs::is_regular_file(images / kept, ec)) {
        out["original"] = nullptr;
        out["cleaned"] = false;
    }
    return out;
}

// The files a list of records names, whether or not the records are usable:
// a record that cannot be read keeps its pictures from the sweep.
std::set<std::string> files_named(const JsonArray& list) {
    std::set<std::string> out;
    for (const Json& value : list)
        if (const JsonObject* rec = value.if_object())
            for (std::string& name : files_of(*rec)) out.insert(std::move(name));
    return out;
}

double modified_at(const fs::path& file) {
    std::error_code ec;
    const auto when = fs::last_write_time(file, ec);
    if (ec) return Clock::now();
    // The file clock may count from another epoch than the system clock; the conversion makes the
    // result comparable with Clock::now(), which prepare stores in "added".
    const auto sys = std::chrono::file_clock::to_sys(when);
    return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

// The size IHDR gives, from the file's first bytes; none for a file that is
// no PNG.
std::optional<image::PngHeader> png_size(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A PNG's signature takes 8 bytes and its IHDR chunk 25: length 4, type 4, data 13, checksum
    // 4. Together 33, so the pixels need not be read.
    std::string head(33, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    // A shorter file leaves fewer bytes; without the cut the header would be read from the zeros
    // that filled the buffer.
    head.resize(std::size_t(in.gcount()));
    return image::read_png_header(head);
}

// A picture record of a file of images/ found with no record naming it.
JsonObject found_record(const std::string& id, const fs::path& images, const std::string& file,
                        const std::optional<std::string>& original) {
    // An unreadable header does not lose the picture: its record is made with width and height 0.
    const auto size = png_size(images / file);
    JsonObject rec;
    rec["id"] = id;
    rec["file"] = file;
    rec["width"] = std::int64_t(size ? size->width : 0);
    rec["height"] = std::int64_t(size ? size->height : 0);
    rec["caption"] = "";
    rec["source"] = "upload";
    // The cleaned copy was written later than the original, so the original's time is the one that
    // keeps the picture's place in the order.
    rec["added"] = modified_at(images / (original ? *original : file));
    rec["cleaned"] = original.has_value();
    if (const auto kept = original ? png_size(images / *original) : std::nullopt)
        rec["original"] = JsonObject{{"file", *original},
                                     {"width", std::int64_t(kept->width)},
                                     {"height", std::int64_t(kept->height)}};
    else
        rec["original"] = nullptr;
    return rec;
}

// The records of the pictures images/ holds, as the store names them
// ("<id>.png", and "<id>-clean-<hex>.png" for a cleaned copy, the newest of
// which is the picture), in the order they were added; captions empty.
JsonArray records_from_files(const fs::path& images) {
    struct Found {
        std::optional<std::string> own;
        std::string cleaned;  // the newest cleaned copy
        double cleaned_at = 0;
    };
    // The map is sorted by id, so together with the stable sort below, pictures with equal times
    // come out in the order of their ids.
    std::map<std::string, Found> by_id;
    std::error_code ec;
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(images, ec)) {
        if (++seen > MAX_FOLDER_ENTRIES) break;
        const std::string name = entry.path().filename().string();
        // 16 is the shortest name the store gives: 12 characters of id and 4 of ".png". The id's
        // length has to agree with random_hex(12) in prepare.
        if (!name.ends_with(".png") || name.size() < 16 || !only_ascii_alnum(name.substr(0, 12))) continue;
        const std::string id = name.substr(0, 12);
        // What stands between the id and ".png". For "0123456789ab.png" it is empty; for
        // "0123456789ab-clean-c0ffee.png" it is "-clean-c0ffee", whose first 7 characters are the
        // marker tested below.
        const std::string rest = name.substr(12, name.size() - 16);
        if (rest.empty()) {
            by_id[id].own = name;
        } else if (rest.starts_with("-clean-") && only_ascii_alnum(rest.substr(7))) {
            Found& f = by_id[id];
            const double at = modified_at(entry.path());
            if (f.cleaned.empty() || at > f.cleaned_at) f.cleaned = name, f.cleaned_at = at;
        }
    }
    std::vector<JsonObject> found;
    for (const auto& [id, f] : by_id) {
        if (found.size() == MAX_IMAGES) break;
        // An entry is made only when one of the two names is set, so own has a value whenever
        // cleaned is empty. A cleaned copy without its original passes an empty own and becomes a
        // plain, uncleaned picture.
        found.push_back(f.cleaned.empty() ? found_record(id, images, *f.own, std::nullopt)
                                          : found_record(id, images, f.cleaned, f.own));
    }
    std::stable_sort(found.begin(), found.end(), [](const JsonObject& a, const JsonObject& b) {
        return a.at("added").to_number<double>() < b.at("added").to_number<double>();
    });
    JsonArray out;
    for (JsonObject& rec : found) out.push_back(std::move(rec));
    return out;
}

// A picture as the store keeps it, what the trainers load best: 8-bit sRGB
// PNG, with alpha where the picture has it.
std::string stored_png(const image::Image& img) {
    return image::encode_png(image::to_rgb8(img, img.has_alpha()), image::STORED_PNG_LEVEL);
}

// Pictures an earlier version stored in another form (16 bits a sample,
// grey) are written again as the store keeps them now, in place; one that
// cannot be read is left as it is.
void conform_pictures(const fs::path& images, const JsonArray& list) {
    for (const Json& value : list) {
        for (const std::string& name : files_of(value.get_object())) {
            const auto header = png_size(images / name);
            // Only the header is read for a picture already in the stored form, so a start does
            // not decode the whole set.
            if (!header || (header->bit_depth == 8 &&
                            (header->color_type == image::PNG_RGB || header->color_type == image::PNG_RGBA)))
                continue;
            try {
                // The file is read and decoded in full before the write replaces it, under the
                // same name, so the record needs no change. A failure is logged and the loop goes
                // on to the next picture.
                atomic_write_bytes(images / name, stored_png(image::Image::decode(read_file(images / name))));
                log.info("LoRA dataset: " + name + " was written again as 8-bit sRGB");
            } catch (const std::exception& e) {
                log.warning("LoRA dataset: " + name + " could not be written as 8-bit sRGB: " + e.what());
            }
        }
    }
}

// A name beside dataset.json for the damaged file, with the time: the
// first of "dataset.damaged-<UTC time>[-<n>].json" that is free.
fs::path aside_name(const fs::path& root) {
    const std::time_t now = static_cast<std::time_t>(Clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%SZ", &utc);
    std::error_code ec;
    // The time has a resolution of one second; if its name is taken, the next ones tried end in
    // "-2", "-3" and so on.
    for (int n = 1;; ++n) {
        const fs::path candidate = root / ("dataset.damaged-" + std::string(stamp) +
                                           (n == 1 ? "" : "-" + std::to_string(n)) + ".json");
        if (!fs::exists(candidate, ec) || n == 1000) return candidate;
    }
}

}  // namespace

// The base class is initialised first, so the message is put together from s and r before they are
// moved into the members. Without a reason the message is the subject alone.
LoraError::LoraError(Kind k, std::string s, std::string r)
    : std::runtime_error(s + (r.empty() ? "" : ": " + r)),
      kind(k),
      subject(std::move(s)),
      reason(std::move(r)) {}

// These are also the values a setting falls back to when dataset.json lacks it. The caption style
// has to be one of CAPTION_STYLES, because update_settings tests it on every call, even when it is
// not being changed.
JsonObject default_settings() {
    return JsonObject{{"name", ""},
                      {"trigger", ""},
                      {"class_word", ""},
                      {"family", "sdxl"},
                      {"caption_style", "sentences"},
                      {"caption_template", ""}};
}

// Needs no LoraDataset object, only the data directory, and returns the sum for the three folders.
std::size_t sweep_temporaries(const fs::path& data_dir) {
    const fs::path root = data_dir / DATASET_FOLDER;
    return remove_stale_temporaries(root) + remove_stale_temporaries(root / IMAGES_FOLDER) +
           remove_stale_temporaries(root / THUMBS_FOLDER);
}

// images_ and thumbs_ are built from root_, which therefore has to be declared before them. The
// folders must exist before load, which may write dataset.json, and conform_pictures needs the
// list that load fills.
LoraDataset::LoraDataset(const fs::path& data_dir)
    : root_(data_dir / DATASET_FOLDER),
      images_(root_ / IMAGES_FOLDER),
      thumbs_(root_ / THUMBS_FOLDER),
      settings_(default_settings()) {
    fs::create_directories(images_);
    fs::create_directories(thumbs_);
    load(root_ / "dataset.json");
    conform_pictures(images_, images_list_);
}

void LoraDataset::load(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        // No record and no picture is a new dataset; pictures without their
        // record are taken in again, never swept.
        JsonArray found = records_from_files(images_);
        if (found.empty()) {
            // With no record and no name to keep, this clears what is left in both folders, such
            // as thumbnails without a picture.
            sweep_leftovers({});
            return;
        }
        log.warning("LoRA dataset: " + file.string() + " is missing; " + std::to_string(found.size()) +
                    " pictures were taken in again from images/ without captions");
        images_list_ = std::move(found);
        // The lock is not held here or in recover: both run within the constructor, before another
        // thread can have the object.
        save_locked();
        return;
    }
    JsonObject loaded;
    try {
        Json value = parse(read_file(file));
        if (!value.is_object()) throw std::runtime_error("not a JSON object");
        // Thrown inside the try, so a wrong type goes the same way as a file that cannot be read
        // or parsed: to recover.
        if (const Json* list = value.get_object().if_contains("images"); list != nullptr && !list->is_array())
            throw std::runtime_error("its images are not a list");
        loaded = std::move(value.get_object());
    } catch (const std::exception& e) {
        recover(file, e.what());
        return;
    }
    // Only strings under known keys replace the defaults, so a missing or mistyped setting keeps
    // its default.
    if (const JsonObject* s = get_object(loaded, "settings"))
        for (const auto& rule : SETTINGS)
            if (const Json* v = s->if_contains(rule.key); v != nullptr && v->is_string())
                settings_[rule.key] = *v;
    std::set<std::string> seen;
    std::set<std::string> named;
    if (const JsonArray* list = get_array(loaded, "images")) {
        // Collected before the records are filtered: the files of a record dropped below, as
        // unusable, as a duplicate or beyond MAX_IMAGES, are still spared by the sweep.
        named = files_named(*list);
        for (const Json& value : *list) {
            if (images_list_.size() == MAX_IMAGES) break;
            auto record = clean_record(value, images_);
            // Of several records with one id the first is kept, since every lookup goes by id and
            // would not reach the others.
            if (record && seen.insert(text_of(*record, "id")).second)
                images_list_.push_back(std::move(*record));
        }
    }
    sweep_leftovers(named);
}

void LoraDataset::recover(const fs::path& file, const std::string& why) {
    // The damaged file goes aside first: should that fail, the store does
    // not start, rather than write over it.
    const fs::path aside = aside_name(root_);
    fs::rename(file, aside);
    images_list_ = records_from_files(images_);
    // Held in memory only and not written to dataset.json, so it is reported until the server
    // stops.
    damaged_ = JsonObject{{"kept_as", aside.filename().string()}, {"at", Clock::now()}, {"reason", why}};
    log.warning("LoRA dataset: " + file.string() + " is damaged (" + why + "); it was kept as " +
                aside.string() + " and " + std::to_string(images_list_.size()) +
                " pictures were taken in again from images/ without captions");
    // The settings were not read when the damage was found, so the new dataset.json holds the
    // defaults.
    save_locked();
}

void LoraDataset::sweep_leftovers(const std::set<std::string>& named) const {
    std::set<std::string> kept_images = named;
    std::set<std::string> kept_thumbs;
    for (const Json& v : images_list_)
        for (const std::string& name : files_of(v.get_object())) kept_images.insert(name);
    // Thumbnails are kept for each spared picture, also for one whose record was unusable.
    for (const std::string& name : kept_images) kept_thumbs.insert(thumb_name(name));
    const auto sweep = [](const fs::path& dir, const std::set<std::string>& keep) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (!keep.contains(entry.path().filename().string())) fs::remove(entry.path(), ec);
    };
    sweep(images_, kept_images);
    sweep(thumbs_, kept_thumbs);
}

// The caller holds mutex_, except during construction. The whole record is written each time, from
// settings_ rather than the public settings, so export_file does not get into it.
void LoraDataset::save_locked() const {
    JsonObject record;
    record["settings"] = settings_;
    record["images"] = images_list_;
    atomic_write_json(root_ / "dataset.json", record, {.indent = 1});
}

// The pointer leads into images_list_: use it only while the lock is held and before a record is
// added or erased.
JsonObject* LoraDataset::find_locked(const std::string& id) {
    for (Json& v : images_list_)
        if (text_of(v.get_object(), "id") == id) return &v.get_object();
    return nullptr;
}

JsonObject LoraDataset::public_settings_locked() const {
    JsonObject out = settings_;
    out["export_file"] = export_file_name(settings_);
    return out;
}

// Both parts are copied under one lock, so they belong to the same moment, and the caller can use
// them after the lock is released.
JsonObject LoraDataset::data() const {
    std::lock_guard lock(mutex_);
    return JsonObject{{"settings", public_settings_locked()}, {"images", images_list_}};
}

JsonObject LoraDataset::settings() const {
    std::lock_guard lock(mutex_);
    return public_settings_locked();
}

Json LoraDataset::damaged() const {
    std::lock_guard lock(mutex_);
    return damaged_ ? Json(*damaged_) : Json(nullptr);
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
    // The changes are made to a copy, so a refused value leaves the stored settings as they were,
    // even when earlier keys of the same request were fine.
    JsonObject next = settings();
    for (const auto& rule : SETTINGS) {
        const Json* v = changes.if_contains(rule.key);
        if (v == nullptr) continue;
        // A value that is no string is turned into text rather than refused: the number 12 becomes
        // "12".
        const std::string text = py_strip(v->is_string() ? std::string(v->get_string()) : py_str(*v));
        // Counted in characters, not bytes: a trigger of 100 Cyrillic letters takes 200 bytes in
        // UTF-8 and still fits its limit of 100.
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
    // An empty family passes. The test is on the merged settings, so it also applies to a family
    // the request did not mention.
    if (!family.empty() && std::find(families.begin(), families.end(), family) == families.end())
        throw LoraError(LoraError::Kind::unknown_family, family);
    const std::string style = text_of(next, "caption_style");
    if (std::find(std::begin(CAPTION_STYLES), std::end(CAPTION_STYLES), style) == std::end(CAPTION_STYLES))
        throw LoraError(LoraError::Kind::bad_setting, "caption_style", "sentences или tags");
    // settings() added this derived name to the copy; left in, it would be saved as if it were a
    // setting.
    erase_key(next, "export_file");
    std::lock_guard lock(mutex_);
    settings_ = std::move(next);
    save_locked();
    return public_settings_locked();
}

std::string LoraDataset::write_picture(const image::Image& img, const std::string& stem) const {
    const std::string file = stem + ".png";
    // The thumbnail is made while the picture is encoded (whose bands are
    // deflated on the worker pool); should the picture fail, the future's
    // destructor still waits for the thumbnail.
    auto thumb = std::async(std::launch::async, [&, helpers = thread_helpers()] {
        set_thread_helpers(helpers);
        write_thumb(img, thumbs_ / thumb_name(file));
    });
    atomic_write_bytes(images_ / file, stored_png(img));
    // Waits for the thumbnail and throws here what its thread threw; a name is returned only when
    // both files are written.
    thumb.get();
    return file;
}

// Runs without the lock and writes the files before any record names them. The caller has to pass
// the result to add or discard, or the files stay until a later start sweeps them.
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

// An early test that reserves nothing: pictures may be added between this and add, which therefore
// counts again under the lock.
void LoraDataset::check_room(std::size_t more) const {
    const std::size_t total = size() + more;
    if (total > MAX_IMAGES) throw LoraError(LoraError::Kind::too_many_images, std::to_string(total));
}

JsonArray LoraDataset::add(std::vector<PreparedImage> prepared) {
    JsonArray out;
    {
        std::lock_guard lock(mutex_);
        // All or none: if three pictures are given and there is room for two, none is added and
        // the files of all three are deleted.
        if (images_list_.size() + prepared.size() <= MAX_IMAGES) {
            for (auto& p : prepared) {
                images_list_.push_back(p.record);
                out.push_back(std::move(p.record));
            }
            save_locked();
            return out;
        }
    }
    // Outside the block above because size() takes the lock itself.
    discard(prepared);
    throw LoraError(LoraError::Kind::too_many_images, std::to_string(size() + prepared.size()));
}

void LoraDataset::discard(const std::vector<PreparedImage>& images) const {
    for (const auto& p : images) remove_files(p.record);
}

void LoraDataset::remove_files(const JsonObject& record) const {
    // Errors are ignored, so a file that is already gone does not stop the rest from being
    // removed.
    std::error_code ec;
    for (const std::string& name : files_of(record)) {
        if (!plain_file_name(name)) continue;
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
    // The files go after the record is saved. A stop in between leaves files without a record,
    // which the next load sweeps, instead of a record without its picture.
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
    // The first pass only checks, so one unknown id or overlong caption leaves all captions
    // unchanged.
    for (const auto& [id, text] : captions) {
        if (find_locked(id) == nullptr) throw LoraError(LoraError::Kind::unknown_image, id);
        if (cp_len(text) > MAX_CAPTION_CHARS) throw LoraError(LoraError::Kind::caption_too_long, id);
    }
    JsonArray changed;
    // Walks the list rather than the map, so the changed records are returned in the order of the
    // set.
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
    // Tested before the costly decoding and again under the lock below, since the picture can be
    // removed while its cleaned copy is being written.
    if (!image(id)) throw LoraError(LoraError::Kind::unknown_image, id);
    std::optional<image::Image> img;
    try {
        img = image::Image::decode_view(bytes);
    } catch (const image::ImageError& e) {
        throw LoraError(LoraError::Kind::not_an_image, id, e.what());
    }
    // A fresh name leaves the present picture untouched until the record changes. The form
    // "<id>-clean-<hex>" is what records_from_files looks for when it rebuilds the set.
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
    // Cleaning a.png gives copy 1 with a.png as the original; cleaning again gives copy 2, the
    // original is still a.png, and copy 1 is deleted here.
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
        // An unknown id and a picture that has no original to go back to give the same empty
        // result.
        if (original == nullptr) return std::nullopt;
        cleaned_file = text_of(*rec, "file");
        // A copy, because original points into the record that the next lines change.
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

// The lock is released before the path is returned, so the file may be gone by the time the caller
// opens it.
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

// Makes the thumbnail again from the picture when its file is missing, so a call may decode a
// whole picture and write to disk although the method is const.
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
