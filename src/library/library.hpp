// The image library: every generated or uploaded picture, stored once as a
// PNG with the system's metadata chunk, a WebP thumbnail and, for inpainting
// results, a mask, and indexed by one row of the SQLite table `items`.
//
// Layout under `root`: library/<YYYY-MM>/<id>.png, thumbs/<id>.webp,
// thumbs/<id>.mask.png, library.db (write-ahead journal).
//
// Every method blocks (disk, SQLite, image work): callers run them on worker
// threads, never on the event loop. One connection serves all threads; every
// statement runs under the library's re-entrant lock, which is never held
// while a picture is decoded, encoded or written.
#pragma once

#include "core/json.hpp"
#include "image/image_decode.hpp"
#include "image/image_ops.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::library {

// Bound in pixels of a thumbnail's width and height.
inline constexpr int THUMB_SIZE = 384;

// The filters of Library::list; see there.
struct ListQuery {
    std::int64_t limit = 60;         // clamped into 1..200
    std::optional<double> before{};  // only items created strictly earlier; 0 applies no bound
    std::optional<std::string> kind{};
    bool favorites = false;        // true: favourites only
    std::string q{};               // search words; blank: no search
    std::optional<bool> masked{};  // true: marked masked; false: not marked true
};

// Removes the temporaries that writes cut short by a crash left among the
// pictures, masks and thumbnails of a library under `root`. Before a Library
// is built there; returns how many went. Blocking.
std::size_t sweep_temporaries(const std::filesystem::path& root);

class Library {
public:
    // Creates `root/library` and `root/thumbs`, opens `root/library.db`
    // (write-ahead journal, 5000 ms busy timeout), creates the table and its
    // index when missing and registers the search function. Throws
    // std::filesystem::filesystem_error or SqliteError.
    explicit Library(std::filesystem::path root);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& files() const { return files_; }
    const std::filesystem::path& thumbs() const { return thumbs_; }

    // Stores a picture in any format the imaging layer reads and returns the
    // new item's short form. `kind` is "generation" or "upload"; of `meta`
    // only workflow_id, workflow, prompt, seed, params, api_prompt and job_id
    // are read. An upload adopts what its own "velmora" chunk holds for every
    // key the caller left empty. A `mask` (image bytes; empty: none) becomes
    // the item's mask file. Undecodable `data` throws ImageError before
    // anything is written.
    JsonObject add(std::string data, std::string_view kind, const JsonObject& meta = {},
                   std::string_view mask = {});

    // id, params and api_prompt (JSON texts as stored) of every generation
    // with a stored API prompt whose params carry no `masked` value.
    std::vector<JsonObject> unmarked_generations();
    // Sets params.masked (true for a non-empty `mask`) and, with a mask,
    // writes the mask file and redoes the thumbnail. An unknown id: nothing.
    void mark_masked(std::string_view item_id, std::string_view mask);

    // --- queries ------------------------------------------------------------
    // Short forms, newest first, filtered in this order: masked, before,
    // kind (exact), favourites, search words.
    JsonArray list(const ListQuery& query = {});
    std::optional<JsonObject> get(std::string_view item_id, bool full = false);
    std::optional<JsonObject> set_favorite(std::string_view item_id, bool favorite);
    // The row, then the picture, thumbnail and mask files (missing ones are
    // passed over). False when no item has this id.
    bool delete_(std::string_view item_id);
    // The picture's path (not looked at on disk); none for an unknown id.
    std::optional<std::filesystem::path> path(std::string_view item_id);
    // thumbs/<id>.webp and thumbs/<id>.mask.png, existing or not; callers
    // pass only ids made of ASCII letters and digits.
    std::filesystem::path thumb_path(std::string_view item_id) const;
    std::filesystem::path mask_path(std::string_view item_id) const;

    // The row (all 14 columns by name), or none.
    std::optional<JsonObject> _row(std::string_view item_id);
    // The Library item form of a row: id, created, kind, width, height,
    // workflow_id, workflow, prompt, seed, job_id, favorite (true/false),
    // params (object); with `full`, api_prompt when one is stored.
    static JsonObject _public(const JsonObject& row, bool full = false);

private:
    // The mask as 8-bit grey at `size`, written as thumbs/<id>.mask.png
    // (white, alpha = mask); nothing is written when `data` does not decode.
    void _save_mask(std::string_view data, image::ImageSize size, std::string_view item_id);
    // thumbs/<id>.webp: the whole picture within THUMB_SIZE², lossy WebP.
    // An inpainting result's thumbnail shows the whole picture too: the
    // gallery and the queue show it as the picture it is, and its mask is a
    // file of its own.
    void _make_thumb(const image::Image& img, std::string_view item_id);

    struct Impl;
    std::filesystem::path root_;
    std::filesystem::path files_;
    std::filesystem::path thumbs_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::library
