/*
 * Holds what the single-stream and the parallel download share: the names of the part file and its
 * record, the basic GET request, the reading of Content-Range and the resume record itself. The
 * record is JSON with the total size, the segment size and the finished segment numbers. It counts
 * only together with a part file of exactly the expected length. Reading and writing report
 * failure through their return values, so a damaged record costs repeated work and not the
 * download.
 */
#include "comfy_manager/download_common.hpp"

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "core/py.hpp"
#include "core/text.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

namespace velmora::comfy_manager::detail {

// The suffix is added to the full file name, so "a.zip" becomes "a.zip.part". Staying in the
// destination's directory lets the finished file be put in place by a rename.
std::filesystem::path part_path(const std::filesystem::path& dest) {
    return dest.parent_path() / (dest.filename().string() + ".part");
}

std::filesystem::path meta_path(const std::filesystem::path& dest) {
    return dest.parent_path() / (dest.filename().string() + ".part.meta.json");
}

net::HttpRequest download_request(const std::string& url, std::chrono::seconds connect_timeout,
                                  std::chrono::seconds stall_timeout) {
    net::HttpRequest r;
    r.url = url;
    r.user_agent = std::string(USER_AGENT);
    r.follow_redirects = true;
    r.connect_timeout = connect_timeout;
    r.stall_timeout = stall_timeout;
    return r;
}

namespace {

std::optional<std::uint64_t> number(std::string_view s) {
    std::uint64_t v = 0;
    // Nineteen digits are at most 9999999999999999999, which still fits in 64 bits.
    if (s.empty() || s.size() > 19) return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be digits: "12x" and "*" give none.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::uint64_t content_range_total(std::string_view header) {
    const std::string h = py_strip(header);
    const auto slash = h.rfind('/');
    if (slash == std::string::npos) return 0;
    return number(std::string_view(h).substr(slash + 1)).value_or(0);
}

std::optional<ContentRange> parse_content_range(std::string_view header) {
    const std::string h = py_strip(header);
    if (!starts_with(h, "bytes ")) return std::nullopt;
    const std::string_view rest = std::string_view(h).substr(6);
    const auto dash = rest.find('-');
    const auto slash = rest.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
    const auto start = number(rest.substr(0, dash));
    const auto end = number(rest.substr(dash + 1, slash - dash - 1));
    const auto total = number(rest.substr(slash + 1));
    if (!start || !end || !total) return std::nullopt;
    return ContentRange{*start, *end, *total};
}

std::optional<std::set<std::uint64_t>> read_resume_record(const std::filesystem::path& dest, std::uint64_t total) {
    std::error_code ec;
    const auto part = part_path(dest), meta = meta_path(dest);
    if (!std::filesystem::is_regular_file(meta, ec) || !std::filesystem::is_regular_file(part, ec)) return std::nullopt;
    // The parallel download gives the part file its full length at the start, so any other length
    // means the record does not describe this file.
    if (std::filesystem::file_size(part, ec) != total || ec) return std::nullopt;
    if (std::filesystem::file_size(meta, ec) > (16u << 20) || ec) return std::nullopt;
    try {
        std::ifstream in(meta, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const Json record = parse(text.str());
        const JsonObject& o = record.as_object();
        // Accepts numbers stored as JSON strings too, so "7" and 7 name the same segment. A value
        // that cannot be converted throws, and the whole record is then dropped.
        const auto int_of = [](const Json& j) -> std::int64_t {
            if (j.is_string()) return py_int(velmora::parse(std::string_view(j.as_string())));
            return py_int(j);
        };
        const std::int64_t rec_total = o.contains("total") ? int_of(o.at("total")) : -1;
        const std::int64_t rec_chunk = o.contains("chunk_size") ? int_of(o.at("chunk_size")) : -1;
        // Segment numbers mean nothing under another size. The result here is an empty set, not
        // none, though both callers treat the two alike: no segment is finished.
        if (rec_total != static_cast<std::int64_t>(total) || rec_chunk != static_cast<std::int64_t>(SEGMENT_BYTES))
            return std::set<std::uint64_t>{};
        // Rounds up so that a short last segment counts: 40 MiB makes three segments, and the
        // valid numbers are 0 to 2.
        const std::uint64_t segments = (total + SEGMENT_BYTES - 1) / SEGMENT_BYTES;
        std::set<std::uint64_t> done;
        if (const auto it = o.find("done"); it != o.end())
            for (const Json& entry : it->value().as_array()) {
                const std::int64_t idx = int_of(entry);
                if (idx >= 0 && static_cast<std::uint64_t>(idx) < segments) done.insert(static_cast<std::uint64_t>(idx));
            }
        return done;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The parallel download ignores the result, since a lost record affects only a later resume or
// trim and not the transfer under way.
bool write_resume_record(const std::filesystem::path& dest, std::uint64_t total,
                         const std::set<std::uint64_t>& done) {
    JsonObject o;
    o["total"] = total;
    o["chunk_size"] = SEGMENT_BYTES;
    JsonArray list;
    for (const auto idx : done) list.emplace_back(idx);
    o["done"] = std::move(list);
    try {
        atomic_write_json(meta_path(dest), o);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace velmora::comfy_manager::detail
