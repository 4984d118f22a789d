// The update check: one request for the signed manifest of the channel, the
// signature and schema checks, and the result applied to the manager. No
// failure of the server, the network or the manifest leaves the check: each
// one ends in the status that it returns.
#include "updater/update_manager.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"
#include "net/url_codec.hpp"
#include "updater/errors.hpp"
#include "updater/manifest.hpp"
#include "updater/semver.hpp"
#include "updater/update_manager_detail.hpp"

#include <chrono>

namespace velmora::updater {

namespace {

constexpr auto CHECK_TIMEOUT = std::chrono::seconds(15);
// A manifest is a few KiB; a larger answer is not one.
constexpr std::size_t MAX_MANIFEST_BYTES = 1u << 20;

const char* const TOO_LARGE = "Update manifest answer is larger than 1 MiB";

// The server could not give a usable answer: the check reports it in the status.
class Unreachable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The charset parameter of a Content-Type, lower-cased; "" when absent.
std::string declared_charset(const std::optional<std::string>& content_type) {
    if (!content_type) return {};
    const std::string lower = py_lower(*content_type);
    const auto at = lower.find("charset=");
    if (at == std::string::npos) return {};
    std::string cs = lower.substr(at + 8);
    if (const auto end = cs.find(';'); end != std::string::npos) cs.resize(end);
    cs = py_strip(cs);
    if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
    return cs;
}

// The body as UTF-8 text, decoded with the declared charset.
std::string decode_body(std::string body, const std::string& charset) {
    if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii" ||
        charset == "ascii")
        return body;
    if (charset == "iso-8859-1" || charset == "latin-1" || charset == "latin1") return latin1_to_utf8(body);
    throw Unreachable("Unsupported charset of the update manifest: " + charset);
}

// GET of the manifest; its answer's status and body (empty unless 200).
struct ManifestAnswer {
    int status = 0;
    std::string text;
};

boost::asio::awaitable<ManifestAnswer> fetch_manifest(net::HttpClient& http, net::HttpRequest request,
                                                      std::optional<double>& checked_at) {
    net::HttpStream stream = co_await http.open(std::move(request));
    checked_at = Clock::now();
    ManifestAnswer answer;
    answer.status = stream.status();
    if (answer.status != 200) co_return answer;
    if (const auto length = stream.headers().get("Content-Length")) {
        std::uint64_t n = 0;
        const std::string digits = py_strip(*length);
        if (!digits.empty() && digits.size() <= 19 && digits.find_first_not_of("0123456789") == std::string::npos)
            n = std::stoull(digits);
        if (n > MAX_MANIFEST_BYTES) throw Unreachable(TOO_LARGE);
    }
    // The chunks arrive on the client's thread; `body` is read only after the
    // transfer has ended.
    std::string body;
    co_await stream.read_chunks([&body](std::string_view chunk) {
        if (body.size() + chunk.size() > MAX_MANIFEST_BYTES) throw Unreachable(TOO_LARGE);
        body.append(chunk);
    });
    answer.text = decode_body(std::move(body), declared_charset(stream.headers().get("Content-Type")));
    co_return answer;
}

}  // namespace

void UpdateManager::_clear_manifest_fields() {
    _manifest.reset();
    _manifest_received.reset();
    _available = _update_required = _requires_full_installer = false;
    _installer_path.reset();
}

boost::asio::awaitable<JsonObject> UpdateManager::check(net::HttpClient& http, CheckOptions options) {
    auto turn = co_await _check_lock.scoped_lock();
    co_return co_await _check_unlocked(http, options);
}

boost::asio::awaitable<JsonObject> UpdateManager::_check_unlocked(net::HttpClient& http,
                                                                  const CheckOptions& options) {
    if (_status == "downloading" || _status == "verifying" || _status == "applying") co_return status();

    std::string mode;
    if (options.channel_setting) {
        mode = *options.channel_setting;
    } else if (options.channel &&
               (*options.channel == "auto" || *options.channel == "beta" || *options.channel == "stable")) {
        mode = *options.channel;
    } else {
        mode = _channel_mode();
    }
    const std::string channel = resolve_update_channel(mode, current_version);

    net::HttpRequest request;
    request.url = _effective_update_url() + "/v1/updates/latest.json?channel=" + net::quote(channel) +
                  "&ver=" + net::quote(current_version);
    request.user_agent = "VelmoraStudio/" + current_version;
    request.follow_redirects = true;
    request.total_timeout = CHECK_TIMEOUT;

    const std::string previous = _status;
    const std::optional<std::string> previous_error = _error;
    const std::string previous_code = _error_code;
    const bool previous_silent = _error_silent;
    _status = "checking";
    _error.reset();
    _error_code.clear();
    _error_silent = false;

    // Put back what the check found when it is cancelled, so that no
    // "checking" outlives it.
    const auto restore = [&] {
        _status = previous;
        _error = previous_error;
        _error_code = previous_code;
        _error_silent = previous_silent;
    };

    ManifestAnswer answer;
    std::exception_ptr failure;
    std::string failure_text;
    try {
        answer = co_await fetch_manifest(http, std::move(request), _checked_at);
    } catch (const std::exception& e) {
        failure = std::current_exception();
        failure_text = e.what();
    }
    if (failure && net::is_cancellation(failure)) {
        restore();
        std::rethrow_exception(failure);
    }

    Json document = nullptr;
    if (!failure && answer.status == 404) {
        _clear_manifest_fields();
        _status = "up_to_date";
        _save_state();
        co_return status();
    }
    if (!failure && answer.status != 200) {
        failure_text = "Update server returned HTTP " + std::to_string(answer.status);
        failure = std::make_exception_ptr(Unreachable(failure_text));
    }
    if (!failure && !py_strip(answer.text).empty()) {
        try {
            document = parse(answer.text);
        } catch (const std::exception& e) {
            failure = std::current_exception();
            failure_text = e.what();
        }
    }
    if (failure) {
        if (!_checked_at) _checked_at = Clock::now();
        _status = options.force || previous == "idle" ? "error" : previous;
        _error_code = "update_server_unreachable";
        _error = failure_text;
        _error_silent = !options.force;
        co_return status();
    }

    if (!verify_manifest_signature(document, _public_key)) {
        _clear_manifest_fields();
        _status = "error";
        _error_code = "invalid_signature";
        _error = "Invalid Ed25519 signature on update manifest";
        _save_state();
        co_return status();
    }
    JsonObject manifest;
    try {
        manifest = validate_manifest_schema(document, channel);
    } catch (const UpdateManifestError& e) {
        _clear_manifest_fields();
        _status = "error";
        _error_code = e.code;
        _error = e.what();
        _save_state();
        co_return status();
    }

    std::optional<InstallerProbe> probe;
    if (is_newer_version(detail::text_member(&manifest, "version"), current_version)) {
        try {
            probe = co_await net::run_blocking([this, &manifest] { return probe_installer(manifest); });
        } catch (...) {
            if (net::is_cancellation(std::current_exception())) restore();
            throw;
        }
    }
    try {
        _apply_verified_manifest(manifest, document.get_object(), true, probe);
    } catch (const UpdateManifestError& e) {
        // A replayed older manifest: the one in force stays, nothing is saved.
        _status = "error";
        _error_code = e.code;
        _error = e.what();
    }
    co_return status();
}

}  // namespace velmora::updater
