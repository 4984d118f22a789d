/*
 * Turns download records and the exceptions that end them into JSON, and keeps the records in
 * order. A failed transfer's exception becomes a FailureKind, which public_record writes as a name
 * beside the other fields; the schema functions describe that same shape, so both must change
 * together. DownloadList pairs a vector, which holds the order, with an index from key to
 * position, and each change has to keep the two in step.
 */
#include "downloads/download.hpp"

#include "downloads/disk_space.hpp"
#include "downloads/part_fetch.hpp"
#include "net/http_client.hpp"
#include "net/route_doc.hpp"

#include <filesystem>
#include <system_error>

namespace velmora::downloads {

namespace fs = std::filesystem;

namespace {

// Indexed by the numeric value of FailureKind, so the order here must follow the enum: timeout is
// 1 and gives "timeout".
constexpr std::string_view FAILURE_NAMES[] = {"connection", "timeout", "refused", "disk", "other"};

}  // namespace

// Goes by the dynamic type, so pass the exception as caught, by reference; a copy made as plain
// std::exception would come out as other.
FailureKind failure_kind(const std::exception& e) {
    if (const auto* client = dynamic_cast<const net::HttpClientError*>(&e)) {
        using Kind = net::HttpClientError::Kind;
        if (client->kind() == Kind::connect) return FailureKind::connection;
        if (client->kind() == Kind::timeout) return FailureKind::timeout;
        // Client errors are settled in this branch and never reach the disk test below.
        return FailureKind::other;
    }
    if (dynamic_cast<const DownloadRefused*>(&e)) return FailureKind::refused;
    // Free space short, or the file or its folder refused a write.
    if (dynamic_cast<const DiskSpaceError*>(&e) || dynamic_cast<const std::system_error*>(&e) ||
        dynamic_cast<const fs::filesystem_error*>(&e))
        return FailureKind::disk;
    return FailureKind::other;
}

Json failure_json(std::optional<FailureKind> kind) {
    return kind ? Json(FAILURE_NAMES[std::size_t(*kind)]) : Json(nullptr);
}

Json failure_kind_schema() {
    using namespace net::schema;
    return described(nullable(one_of(FAILURE_NAMES)),
                     "what ended a failed download, for a client to say in its own words (the "
                     "error text is the technical account): the server could not be reached "
                     "(\"connection\"), stopped answering (\"timeout\"), refused it with an "
                     "HTTP error (\"refused\"), the file could not be written (\"disk\"), "
                     "or something else; null unless the download failed");
}

// Leaves the byte counts and the failure kind as they were. The new status makes active() false,
// so the next retain_active drops the row.
void Download::mark_cancelled() {
    status = "cancelled";
    error = "Отменено";
    speed = 0;
}

JsonObject public_record(const Download& d) {
    JsonObject o;
    o["key"] = d.key;
    o["name"] = d.name;
    o["folder"] = d.folder;
    o["total"] = d.total;
    o["done"] = d.done;
    o["finished"] = d.finished;
    o["error"] = d.error ? Json(*d.error) : Json(nullptr);
    o["group"] = d.group;
    o["status"] = d.status;
    o["speed"] = d.speed;
    o["error_kind"] = failure_json(d.failure);
    o["by_studio"] = d.origin == Origin::studio;
    return o;
}

Json queue_schema() {
    using namespace net::schema;
    const Json record = object({{"key", str(), true, "folder/name of the file"},
                                {"name", str(), true},
                                {"folder", str(), true, "the engine folder it goes to"},
                                {"total", integer(), true, "bytes; 0 while unknown"},
                                {"done", integer(), true, "bytes received"},
                                {"finished", boolean(), true},
                                {"error", nullable(str()), true},
                                {"group", str(), true, "what asked for it: a preset id, \"resume\", ..."},
                                {"status", str(), true},
                                {"speed", number(), true, "bytes per second"},
                                {"error_kind", failure_kind_schema(), true},
                                {"by_studio", boolean(), true,
                                 "the studio queued it by itself (the embeddings a new engine's first scan "
                                 "found missing) rather than a person asking for it"}});
    return described(array(record), "the download queue's entries");
}

Json queue_answer_schema() {
    return net::schema::object({{"downloads", queue_schema(), true}});
}

// Gives null for an unknown key, otherwise a shared pointer to the listed record itself, so
// changes made through it show in the list.
DownloadList::Record DownloadList::find(const std::string& key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : records_[it->second];
}

void DownloadList::put(Record record) {
    // The position offered is the slot push_back fills next; for a known key try_emplace keeps the
    // old position. The record must not be null, and its key must not change while it is listed,
    // or the index would no longer match.
    const auto [it, inserted] = index_.try_emplace(record->key, records_.size());
    if (inserted)
        records_.push_back(std::move(record));
    else
        records_[it->second] = std::move(record);
}

// Dropping a row shifts those after it, so the index is rebuilt: with rows A, B, C and B
// cancelled, C moves from position 2 to 1.
void DownloadList::retain_active() {
    std::vector<Record> kept;
    index_.clear();
    for (auto& r : records_) {
        if (!r->active()) continue;
        // Must come before the move below, which empties the pointer and raises kept.size().
        index_.emplace(r->key, kept.size());
        kept.push_back(std::move(r));
    }
    records_ = std::move(kept);
}

}  // namespace velmora::downloads
