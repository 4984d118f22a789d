// The start screen's projects, on top of the shared document store. A
// project is a record in `projects.json` (one canvas document, the state of
// its 3D scene); its canvas and texture documents live in the store, tied to
// it by their names, and its pictures lie in `thumbs/`. Deleted projects
// wait 14 days in `projects_trash.json` with every file kept.
//
// One plain lock (not re-entrant) covers every read-modify-write of the two
// files; it is always taken before the store's own lock. The two files are
// kept as last read until a watch on the folder tells of a change to them
// (a write of ours, or anyone's). All calls block: run them on worker
// threads.
#pragma once

#include "core/json.hpp"
#include "projects/errors.hpp"
#include "shared/folder_watch.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::shared {
class Shared;
}

namespace velmora::projects {

namespace fs = std::filesystem;

// How long a deleted project stays in the trash, in seconds (14 days).
inline constexpr double TRASH_TTL_SEC = 1209600.0;

// The scene state of a project with nothing in it.
JsonObject _empty_scene3d();

// A copy of `meta` whose tile keys of `old_doc` name `new_doc` instead, and
// the old keys that were rewritten.
std::pair<Json, std::set<std::string>> _rewrite_doc_refs(const Json& meta, std::string_view old_doc,
                                                         std::string_view new_doc);

// Removes the temporaries that writes cut short by a crash left among the
// pictures under `root` (the lists beside the documents are the document
// store's sweep). Before a Projects is built on it; returns how many went.
// Blocking.
std::size_t sweep_temporaries(const fs::path& root);

class Projects {
public:
    // Creates `thumbs` (and `root`), then removes the expired trash entries.
    Projects(fs::path root, shared::Shared& shared);
    Projects(const Projects&) = delete;
    Projects& operator=(const Projects&) = delete;

    const fs::path root;
    shared::Shared& shared;
    const fs::path file;
    const fs::path trash_file;
    const fs::path thumbs;

    // --- projects ----------------------------------------------------------
    // The listed projects, newest first, with the values the documents add.
    JsonArray list();
    // The same list as the compact JSON text an answer carries.
    std::string list_json();
    // The new record as stored; an empty or absent name gives "Project <n>".
    JsonObject create(std::optional<std::string> name);
    // Applies `name`, `scene3d` (with `merge`) and `touch`; NotFoundError.
    JsonObject update(std::string_view pid, const JsonObject& patch);
    // Copies the project with its documents (tiles hard-linked) and pictures.
    JsonObject duplicate(std::string_view pid);

    // --- trash -------------------------------------------------------------
    void delete_(std::string_view pid);
    JsonArray list_trash();
    JsonObject restore_trash(std::string_view pid);
    // One entry for good (returns 1), or with no id the whole trash.
    int purge_trash(std::optional<std::string_view> pid = std::nullopt);
    int purge_expired_trash();

    // --- pictures and 3D works ----------------------------------------------
    void put_thumb(std::string_view pid, std::string_view data);
    void put_work_thumb(std::string_view pid, std::string_view key, std::string_view data);
    // Removes a 3D work: its texture documents, scene entries and picture.
    JsonObject delete_work(std::string_view pid, std::string_view key);
    // thumbs/<pid>.png; nullopt when the id fails the Id test.
    std::optional<fs::path> thumb_path(std::string_view pid) const;
    // thumbs/w_<pid>_<hash>.png; nullopt for a failing id or an empty key.
    std::optional<fs::path> work_thumb_path(std::string_view pid, std::string_view key) const;

    // --- under the lock ------------------------------------------------------
    JsonArray _load();
    void _save(const JsonArray& items);
    JsonObject& _find(JsonArray& items, std::string_view pid);
    JsonObject _seed_main_scene3d();
    std::vector<std::string> _uv_docs_for(const Json& it);
    JsonArray _load_trash();
    void _save_trash(const JsonArray& items);
    int _purge_expired_locked();
    void _copy_doc(std::string_view old_doc, std::string_view new_doc);

private:
    // The lists in the two files as last read: nullptr when the file holds
    // none (absent, or damaged: see read_list).
    std::shared_ptr<const JsonArray> _records();
    std::shared_ptr<const JsonArray> _trash_records();
    // Forgets what was kept of a file changed since the last look.
    void _look_at_changes();
    // The list of a first run, before projects.json exists.
    JsonArray _first_run();

    // What live projects name: a trash entry of a live id, or a document
    // that a live project names, is never removed by a purge.
    struct Live {
        std::set<std::string, std::less<>> ids;
        std::set<std::string, std::less<>> docs;
    };
    Live _live();
    void _purge_entry(const Json& it, const Live& live);
    // Work pictures of `pid` (names "w_<pid>_*.png") in `thumbs`.
    std::vector<fs::path> _work_pictures(std::string_view pid) const;
    // Moves a file that could not be read as a list aside before it is
    // replaced, so that its content is never silently lost.
    void _set_aside(const fs::path& path, bool& damaged);

    std::mutex _lock;
    std::optional<shared::FolderWatch> _watch;
    std::shared_ptr<const JsonArray> _kept_items;
    std::shared_ptr<const JsonArray> _kept_trash;
    // The length of the last listing's text: room for the next one.
    std::size_t _answer_size = 0;
    // Set by a load that found the file unreadable as a list.
    bool _file_damaged = false;
    bool _trash_damaged = false;
};

}  // namespace velmora::projects
