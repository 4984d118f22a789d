/*
 * Gives route code its view of a request: the constructor splits and decodes the target once,
 * while cookies are parsed at the first lookup and the form at each call of form(). The body
 * arrives through read_body(), which asks the body source to fill in either `body_` or
 * `body_file_`; form() and body_size() then use the file when it is valid and the memory text
 * otherwise. Form parsing and file reading run through run_blocking, and parser errors come back
 * as HttpError.
 */
#include "net/request.hpp"

#include "core/read_file.hpp"
#include "net/body_refusals.hpp"
#include "net/cookies.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"

#include <boost/asio/ip/address.hpp>

#include <fstream>
#include <stdexcept>

namespace velmora::net {
namespace {

// Feeds a body file to the parser in pieces, so a large upload is never whole
// in memory. Blocking: runs on the worker pool.
Form parse_file(const std::filesystem::path& file, std::string boundary, const MultipartLimits& limits,
                const std::filesystem::path& spool_dir) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the request body file");
    MultipartParser parser(std::move(boundary), limits, spool_dir);
    std::string chunk(256 * 1024, '\0');
    // The final read normally comes up short and puts the stream in a failed state, but its
    // gcount() bytes still have to be fed before the loop ends. A file of exactly 256 KiB fills
    // the first read and gives 0 bytes on the second, which the break catches.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) break;
        parser.feed(std::string_view(chunk).substr(0, n));
    }
    return parser.finish();
}

}  // namespace

std::string unmap_ipv4(std::string_view address) {
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(std::string(address), ec);
    // Text that does not parse as an address, like any address that is not IPv4-mapped, is
    // returned unchanged.
    if (!ec && a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).to_string();
    return std::string(address);
}

Request::Request(std::string method, std::string target, Headers headers,
                 std::optional<std::string> client_host, std::uint16_t client_port)
    : method_(std::move(method)),
      target_(std::move(target)),
      headers_(std::move(headers)),
      client_host_(std::move(client_host)),
      client_port_(client_port) {
    // Both paths start from the still encoded raw_path(), because routing_path() has to see the
    // segments before an encoded slash is decoded. They read `target_`, as the parameter `target`
    // has been moved from.
    path_ = percent_decode(raw_path());
    route_path_ = routing_path(raw_path());
    const auto q = query_string();
    if (!q.empty()) query_ = parse_qsl(q);
}

std::string_view Request::raw_path() const {
    const std::string_view t = target_;
    return t.substr(0, t.find('?'));
}

std::string_view Request::query_string() const {
    const std::string_view t = target_;
    // Only the first "?" separates: "/a?b?c" has the path "/a" and the query "b?c".
    const auto q = t.find('?');
    return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

std::optional<std::string> Request::query(std::string_view name) const {
    // Recorded before the search, so a parameter the request does not carry still counts as asked
    // for.
    note_read(reads_, &RequestReads::query, name);
    std::optional<std::string> found;
    for (const auto& [k, v] : query_)
        if (k == name) found = v;
    return found;
}

std::vector<std::string> Request::query_all(std::string_view name) const {
    note_read(reads_, &RequestReads::query, name);
    std::vector<std::string> out;
    for (const auto& [k, v] : query_)
        if (k == name) out.push_back(v);
    return out;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
    // An absent Cookie header is parsed as "", so that result is kept too and later calls skip the
    // parse.
    if (!cookies_) cookies_ = parse_cookie_header(header("cookie").value_or(""));
    std::optional<std::string> found;
    for (const auto& [k, v] : *cookies_)
        if (k == name) found = v;
    return found;
}

const std::string& Request::path_param(std::string_view name) const {
    for (const auto& [k, v] : path_params_)
        if (k == name) return v;
    throw std::out_of_range("no path parameter " + std::string(name));
}

boost::asio::awaitable<void> Request::read_body(const BodyOptions& opts) {
    if (body_read_) co_return;
    if (source_) co_await source_->read_body(*this, opts);
    // Set only once the source has finished: if it throws, the body still counts as unread.
    // Without a source the body counts as read and stays empty.
    body_read_ = true;
}

void Request::set_body(std::string body) {
    body_ = std::move(body);
    body_read_ = true;
}

void Request::set_body_file(TempFile file) {
    body_file_ = std::move(file);
    body_read_ = true;
}

std::size_t Request::body_size() const {
    return body_file_.valid() ? static_cast<std::size_t>(body_file_.size()) : body_.size();
}

boost::asio::awaitable<Form> Request::form(MultipartLimits limits) const {
    Form form = co_await read_form(limits);
    // Attached here so that a form from any of read_form()'s return paths records its lookups.
    form.set_reads(reads_);
    co_return form;
}

boost::asio::awaitable<Form> Request::read_form(MultipartLimits limits) const {
    const std::string content_type = header("content-type").value_or("");
    const std::string type = main_type(content_type);
    if (type == "application/x-www-form-urlencoded") {
        std::string text = body_;
        if (body_file_.valid()) {
            text = co_await run_blocking([&] { return read_file(body_file_.path()); });
        }
        Form form;
        for (auto& [k, v] : parse_qsl(text)) {
            // Checked before the part is added: with a limit of 1000, exactly 1000 fields pass and
            // the next one throws.
            if (form.parts().size() >= limits.max_fields)
                throw HttpError(TOO_MANY_FIELDS, {std::to_string(limits.max_fields)});
            FormPart part;
            part.name = std::move(k);
            part.size = v.size();
            part.data = std::move(v);
            form.parts().push_back(std::move(part));
        }
        co_return form;
    }
    if (type != "multipart/form-data") co_return Form{};

    auto boundary = multipart_boundary(content_type);
    if (!boundary) throw HttpError(NO_BOUNDARY);
    try {
        // The lambda captures by reference, so it relies on this coroutine's frame, which holds
        // `boundary` and `limits`, staying alive until the worker is done.
        co_return co_await run_blocking([&] {
            // The parser takes an empty folder to mean that every part stays in memory, so the
            // system's temporary folder stands in to keep spooling on.
            const std::filesystem::path spool =
                temp_dir_.empty() ? std::filesystem::temp_directory_path() : temp_dir_;
            if (body_file_.valid()) return parse_file(body_file_.path(), *boundary, limits, spool);
            return parse_multipart(body_, *boundary, limits, spool);
        });
    } catch (const MultipartError& e) {
        // The error brings its own refusal, so an oversized part and a malformed body keep their
        // different answers. Other exceptions, such as parse_file's unreadable body file, pass
        // through unchanged.
        throw HttpError(e.refusal(), {e.what()});
    }
}

}  // namespace velmora::net
