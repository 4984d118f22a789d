// The LoRA dataset store under <data folder>/lora_dataset: its settings and
// its pictures in their order, each with one caption.
//
// Layout: dataset.json (the record, written atomically and forced to disk on
// every change), images/<file> (the pictures as 8-bit sRGB PNG, decoded and
// encoded again on the way in), thumbs/<file stem>.webp (their thumbnails).
// A file that the record does not name is a leftover of a write that a
// crash cut short; it is removed when the store loads. A record that cannot
// be read never leads to a removal: a damaged dataset.json is kept aside
// and the records are made again from the pictures.
//
// Every method but the constructor's callers' accessors blocks (files, image
// work) and is run on the worker pool; the record is guarded by the store's
// own lock, which is never held while a picture is decoded or encoded. The
// store sends no events: its callers send them (on the loop).
#pragma once

#include "core/json.hpp"
#include "image/image_decode.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::lora {

inline constexpr std::size_t MAX_IMAGES = 2000;
inline constexpr std::size_t MAX_IMAGE_BYTES = 50u * 1024 * 1024;
inline constexpr std::size_t MAX_CAPTION_CHARS = 2000;
// Bound in pixels of a thumbnail's sides.
inline constexpr int THUMB_SIDE = 384;

// A change the store refuses, with what it concerns (a file name, an id, a
// family); the routes and the MCP tools word it each in their own way.
class LoraError : public std::runtime_error {
public:
    enum class Kind {
        too_many_images,   // subject: the count the set would reach
        image_too_large,   // subject: the file's name
        not_an_image,      // subject: the file's name; reason: the decoder's text
        caption_too_long,  // subject: the picture's id
        unknown_image,     // subject: the id
        unknown_family,    // subject: the family given
        bad_setting,       // subject: the setting's key; reason: the rule it breaks
    };
    LoraError(Kind kind, std::string subject, std::string reason = "");
    Kind kind;
    std::string subject;
    std::string reason;
};

// A picture ready to join the set: its files are written, its record made.
struct PreparedImage {
    JsonObject record;
};

// The settings' keys and their defaults, in the record's order.
JsonObject default_settings();

// Removes the temporaries that writes cut short by a crash left in the
// dataset's folders under `data_dir`. Before a LoraDataset is built there;
// returns how many went. Blocking.
std::size_t sweep_temporaries(const std::filesystem::path& data_dir);

class LoraDataset {
public:
    // Creates the folders and loads dataset.json. A damaged file (not JSON,
    // not an object, unreadable) is renamed "dataset.damaged-<time>.json"
    // (damaged() tells), and the records are made again from images/ with
    // empty captions and saved, as they are when dataset.json is missing
    // while images/ holds pictures; nothing is removed then. Otherwise
    // pictures whose file is gone are dropped, and files no record names
    // are removed. A picture an earlier version stored in another form than
    // 8-bit RGB or RGBA is written again in that form. Throws
    // std::filesystem::filesystem_error when a damaged file cannot be put
    // aside.
    explicit LoraDataset(const std::filesystem::path& data_dir);

    const std::filesystem::path& root() const { return root_; }

    // {"settings", "images"} as saved, the settings with "export_file", the
    // export's file name (export_rules.hpp).
    JsonObject data() const;
    JsonObject settings() const;
    // What this start did with a damaged dataset.json: {"kept_as" (the file
    // name it was given), "at", "reason"}; null when it was sound.
    Json damaged() const;
    JsonArray images() const;
    std::optional<JsonObject> image(const std::string& id) const;
    std::size_t size() const;

    // Merges the known keys of `changes` into the settings (each a text),
    // saves them and returns the settings. LoraError: bad_setting (a value
    // too long, a trigger or class word holding a character a folder name
    // cannot, an unknown caption style), unknown_family (not in `families`).
    JsonObject update_settings(const JsonObject& changes, const std::vector<std::string>& families);

    // Decodes `bytes`, writes the picture and its thumbnail under a new id and
    // returns its record (not yet part of the set). `name` is the file's name
    // for refusals. LoraError: image_too_large, not_an_image.
    PreparedImage prepare(std::string bytes, const std::string& name, const std::string& source) const;
    // Appends the prepared pictures in their order and saves; returns their
    // records. LoraError too_many_images (their files are removed then).
    JsonArray add(std::vector<PreparedImage> images);
    // Removes the files of prepared pictures that will not join the set.
    void discard(const std::vector<PreparedImage>& images) const;
    // Refuses with too_many_images when `more` pictures would pass the limit.
    void check_room(std::size_t more) const;

    // Removes one picture (false: no such id) or all of them, with their
    // files; clear returns the ids it removed, in the set's order.
    bool remove(const std::string& id);
    JsonArray clear();

    // Writes the captions (id -> text) in one save and returns the changed
    // records in the set's order. Every id and length is checked first: a
    // refusal changes nothing. LoraError: unknown_image, caption_too_long.
    JsonArray set_captions(const std::map<std::string, std::string>& captions);

    // Puts a cleaned picture (image bytes) in place of the picture `id`,
    // keeping the first original; returns the record. LoraError:
    // unknown_image, not_an_image.
    JsonObject replace_cleaned(const std::string& id, std::string bytes);
    // Brings the original back; none when the id is unknown or not cleaned.
    std::optional<JsonObject> undo_clean(const std::string& id);

    // The picture's file, or its thumbnail (made again when it is missing);
    // none for an unknown id.
    std::optional<std::filesystem::path> file(const std::string& id) const;
    std::optional<std::filesystem::path> thumb(const std::string& id) const;
    // The original kept by a clean-up, when there is one.
    std::optional<std::filesystem::path> original(const std::string& id) const;

private:
    void save_locked() const;
    JsonObject public_settings_locked() const;
    // The records and settings from dataset.json `file`, else from images/.
    void load(const std::filesystem::path& file);
    void recover(const std::filesystem::path& file, const std::string& why);
    JsonObject* find_locked(const std::string& id);
    std::string write_picture(const image::Image& img, const std::string& stem) const;
    void remove_files(const JsonObject& record) const;
    // Removes the files of images/ and thumbs/ that no record names but
    // those in `named` (files of records that could not be used).
    void sweep_leftovers(const std::set<std::string>& named) const;

    std::filesystem::path root_;
    std::filesystem::path images_;
    std::filesystem::path thumbs_;
    mutable std::mutex mutex_;
    JsonObject settings_;
    JsonArray images_list_;
    std::optional<JsonObject> damaged_;
};

}  // namespace velmora::lora
