/*
 * Finds interrupted downloads by their ".part" files in the engine's folders and tells which of
 * them the catalog can continue. scan_part_files first builds a lookup of the known files, then
 * walks each folder's directories with one shared set of seen keys, and sorts what it found.
 * public_record and part_record_schema describe the same members and have to change together.
 */
#include "downloads/part_scan.hpp"

#include "catalog/embeddings.hpp"
#include "catalog/presets.hpp"
#include "core/text.hpp"
#include "model_paths/folders.hpp"
#include "net/route_doc.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace velmora::downloads {

namespace fs = std::filesystem;

namespace {

// A later file with the same folder and name replaces the earlier one; emplace alone would keep
// the first. Lower-casing the name makes the lookup ignore case.
void remember(KnownFiles& known, const catalog::File& f) {
    auto key = std::make_pair(f.folder, py_lower(f.name));
    known.erase(key);
    known.emplace(std::move(key), f);
}

bool has_part_suffix(const std::string& name) {
    // The length test keeps the subtraction from wrapping below zero. Case is ignored, so "a.PART"
    // counts too.
    return name.size() >= 5 && py_lower(std::string_view(name).substr(name.size() - 5)) == ".part";
}

double seconds_since_epoch(fs::file_time_type t) {
    // The file clock's epoch depends on the platform, so the time is converted to the system clock
    // before it is counted in seconds.
    const auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

// Every "*.part" regular file directly in `dir`, in listing order; nothing
// when the directory is missing or cannot be listed.
void scan_dir(const fs::path& dir, const std::string& folder, const KnownFiles& known,
              const std::set<std::string>& active_keys, std::set<std::string>& seen,
              std::vector<PartFile>& out) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    fs::directory_iterator it(dir, ec);
    // An error while listing ends the walk and keeps what was found so far; with error codes
    // nothing is thrown.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string file_name = it->path().filename().string();
        if (!has_part_suffix(file_name)) continue;
        std::error_code kind_ec;
        if (!it->is_regular_file(kind_ec)) continue;
        const std::string name = file_name.substr(0, file_name.size() - 5);
        // "a.safetensors.part" in folder "loras" gives the key "loras/a.safetensors". The key
        // keeps the name's case, unlike the catalog lookup below.
        std::string key = folder + "/" + name;
        // Files of running or queued downloads given in active_keys are left out. When several
        // directories of one folder hold the same name, the first one scanned wins.
        if (active_keys.contains(key) || seen.contains(key)) continue;
        seen.insert(key);
        const auto found = known.find({folder, py_lower(name)});
        std::error_code meta_ec;
        const auto size = fs::file_size(it->path(), meta_ec);
        // A partial file can be renamed or removed between the listing and this read; it is then
        // skipped and the scan goes on.
        if (meta_ec) continue;
        const auto mtime = fs::last_write_time(it->path(), meta_ec);
        if (meta_ec) continue;
        out.push_back(PartFile{.key = std::move(key),
                               .folder = folder,
                               .name = name,
                               .size = static_cast<std::int64_t>(size),
                               .expected_size = found != known.end() ? found->second.size : 0,
                               .mtime = seconds_since_epoch(mtime),
                               .can_resume = found != known.end()});
    }
}

}  // namespace

KnownFiles _known_catalog_files(const std::vector<catalog::File>* extra_files) {
    KnownFiles known;
    for (const auto& p : catalog::PRESETS()) {
        for (const auto& v : p.variants) remember(known, v.main);
        for (const auto& f : p.text_encoders) remember(known, f);
        for (const auto& f : p.vaes) remember(known, f);
        for (const auto& f : p.style_loras) remember(known, f);
    }
    for (const auto& e : catalog::ALL_EMBEDDINGS()) remember(known, e.file);
    remember(known, catalog::KREA2_STYLE_REF_LORA());
    remember(known, catalog::MOSS_EDIT_LORA());
    // Added last, so an extra file overrides a catalog entry with the same folder and name. A null
    // pointer means there are none.
    if (extra_files)
        for (const auto& f : *extra_files) remember(known, f);
    return known;
}

JsonObject public_record(const PartFile& p) {
    JsonObject o;
    o["key"] = p.key;
    o["folder"] = p.folder;
    o["name"] = p.name;
    o["size"] = p.size;
    o["expected_size"] = p.expected_size;
    o["mtime"] = p.mtime;
    o["can_resume"] = p.can_resume;
    return o;
}

Json part_record_schema() {
    using namespace net::schema;
    return object(
        {{"key", str(), true, "folder/name of the finished file"},
         {"folder", str(), true, "the engine folder"},
         {"name", str(), true, "the finished file's name"},
         {"size", integer(), true, "bytes fetched so far"},
         {"expected_size", integer(), true, "the finished file's bytes; 0 when the catalog does not know it"},
         {"mtime", number(), true, "seconds since the epoch"},
         {"can_resume", boolean(), true, "the catalog knows where to fetch the rest"}});
}

std::vector<PartFile> scan_part_files(const JsonObject& folders, const std::set<std::string>& active_keys,
                                      const std::vector<catalog::File>* extra_files) {
    const KnownFiles known = _known_catalog_files(extra_files);
    std::set<std::string> seen;
    std::vector<PartFile> out;
    // The order of FOLDERS and of each folder's directories decides which of two files with the
    // same key is kept.
    for (const std::string_view folder : model_paths::FOLDERS)
        for (const std::string& dir : model_paths::folder_dirs(&folders, folder))
            scan_dir(dir, std::string(folder), known, active_keys, seen, out);
    // Largest first; files of equal size stay in the order they were found.
    std::stable_sort(out.begin(), out.end(),
                     [](const PartFile& a, const PartFile& b) { return a.size > b.size; });
    return out;
}

}  // namespace velmora::downloads
