// One row of the download list, its public form, and the ordered list that
// holds the rows. A row is shared: the queue, the worker and the transfer
// that fetches it all update the same record.
#pragma once

#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora::downloads {

// Who asked for a download: a person (an install, a choice, a retry), or
// the studio itself (the embeddings the first scan of a new engine found
// missing).
enum class Origin { person, studio };

// What kind of failure ended a download, for the page to say in its own
// words; the error text keeps the technical account.
enum class FailureKind {
    connection,  // the server could not be reached
    timeout,     // it stopped answering
    refused,     // it answered with a refusal (an HTTP error status)
    disk,        // the file could not be written: no space, no permission
    other,
};

// The kind of failure an exception ending a transfer stands for: the HTTP
// client's connect and timeout errors, a DownloadRefused, a disk error.
FailureKind failure_kind(const std::exception& e);
// The kind as "error_kind" names it (null for none), and its API description.
Json failure_json(std::optional<FailureKind> kind);
Json failure_kind_schema();

struct Download {
    std::string key = {};  // model folder, "/", file name
    std::string name = {};
    std::string folder = {};
    std::int64_t total = 0;  // expected bytes; 0: unknown
    std::int64_t done = 0;   // bytes present, resumed bytes included
    bool finished = false;
    std::optional<std::string> error = std::nullopt;
    std::string group = {};
    std::string status = "queued";                      // queued, downloading, done, error, cancelled
    std::int64_t speed = 0;                             // bytes per second over the last progress interval
    std::optional<FailureKind> failure = std::nullopt;  // set with status "error"
    Origin origin = Origin::person;

    // "queued" or "downloading".
    bool active() const { return status == "queued" || status == "downloading"; }
    // Ends the row as cancelled.
    void mark_cancelled();
};

// The fields under their names, in declaration order, with `failure` as
// "error_kind" and `origin` as "by_studio"; no error is null.
JsonObject public_record(const Download& d);
// The API description of the queue's public records, as answers show them,
// and of the answer that is the queue alone: {"downloads": [record, ...]}.
Json queue_schema();
Json queue_answer_schema();

// Records by key, in the order their keys first came in. Replacing a key's
// record keeps its place.
class DownloadList {
public:
    using Record = std::shared_ptr<Download>;

    Record find(const std::string& key) const;
    // Stores `record` under its key: in place of an existing one, else last.
    void put(Record record);
    // Keeps only the active records, in their order.
    void retain_active();

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    auto begin() const { return records_.begin(); }
    auto end() const { return records_.end(); }

private:
    std::vector<Record> records_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace velmora::downloads
