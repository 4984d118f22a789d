// The resumable fetch of one address into its partial file, shared by the
// single-file and the repository download: the ranged request, the refused
// range (416) with its size probe, the free-space check once the length is
// known, the body streamed on the client's thread, the length check, and the
// partial file moved onto its destination.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::downloads {

struct Download;

// The server answered a download with an error status; the text says which
// and what to do.
class DownloadRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the speed of a record was last measured (monotonic seconds, bytes).
struct SpeedBaseline {
    double time = 0.0;
    std::int64_t bytes = 0;
};

struct PartFetch {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers = {};  // besides User-Agent and Range
    std::filesystem::path dest;
    std::string label;  // names the file in messages
    std::shared_ptr<Download> dl;
    std::string key;
    std::int64_t done_base = 0;  // bytes of the record counted before this file
    // The text of a failure for an answer other than 200 and 206.
    std::function<std::string(int status)> refusal = {};
    // The answer's length is known (0: none was given): may move dl->total.
    std::function<void(std::int64_t start, std::int64_t length)> on_length = {};
    // Restarts the speed measurement at each attempt (else it runs on from
    // the record's earlier files).
    bool fresh_baseline = true;
    // Lower-case hex SHA-256 the finished file must have.
    std::optional<std::string> sha256 = std::nullopt;
};

struct PartFetchResult {
    std::int64_t size = 0;      // bytes of the finished file
    bool promoted = false;      // a complete partial file moved into place without a transfer
};

class PartWriter;

// How often a streaming body's progress reaches the record and the web UI.
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{400};

// The partial file beside `dest`: its name followed by ".part".
inline std::filesystem::path part_path(const std::filesystem::path& dest) {
    return dest.parent_path() / (dest.filename().string() + ".part");
}

}  // namespace velmora::downloads
