/*
 * Each call sets up its own libcurl handle, sends one request, gathers the answer in memory
 * through a callback and turns it into JSON. The outcome is settled in a fixed order: size limit,
 * transfer error, HTTP status, then parsing. No state is shared between calls, and the handle and
 * header list are released on every way out, exceptions included.
 */
#include "launcher/http_json.hpp"

#include "net/url_codec.hpp"

#include <curl/curl.h>

#include <cmath>
#include <memory>

namespace velmora::launcher {
namespace {

// The largest answer read: far above any launcher state, far below memory.
constexpr std::size_t MAX_ANSWER_BYTES = 64u << 20;

struct Collected {
    std::string bytes;
    bool too_large = false;
};

// libcurl calls this once per piece of the answer. The size is tested before appending, so an
// answer of exactly the limit still passes and the buffer never exceeds it.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<Collected*>(user);
    const size_t n = size * count;
    if (out->bytes.size() + n > MAX_ANSWER_BYTES) {
        out->too_large = true;
        return 0;  // ends the transfer with an error
    }
    out->bytes.append(data, n);
    return n;
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The error body as JSON when it is an object; none in every other case.
std::optional<JsonObject> error_object(const std::string& bytes) {
    if (bytes.empty()) return std::nullopt;
    try {
        // Bad bytes are replaced first, so a damaged message does not hide an otherwise readable
        // error object.
        Json parsed = parse(net::utf8_replace_invalid(bytes));
        if (auto* obj = parsed.if_object()) return std::move(*obj);
    } catch (const JsonError&) {
    }
    return std::nullopt;
}

}  // namespace

Json _http_json(const std::string& url, const HttpJsonOptions& options) {
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) throw HttpJsonError("HTTP client could not be created");
    CURL* h = handle.get();

    // libcurl keeps only pointers to the body and the header list, so both must live until the
    // transfer has ended.
    std::string payload;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    if (options.body) {
        payload = dumps(*options.body);  // ", " and ": ", non-ASCII as \u escapes
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    }
    const std::string method = !options.method.empty() ? options.method : options.body ? "POST" : "GET";
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());

    // At least 1 ms, because libcurl reads 0 as "no limit" for the whole transfer: 1.5 s gives
    // 1500, and 0.0004 s rounds to 0 and becomes 1.
    const long timeout_ms = std::max(1L, std::lround(options.timeout * 1000.0));
    Collected answer;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would not suit calls from several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Bypasses any proxy set in the environment.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);

    const CURLcode rc = curl_easy_perform(h);
    // Tested before rc, since the callback's abort also shows up there, as a mere write error.
    if (answer.too_large) throw HttpJsonError("answer larger than " + std::to_string(MAX_ANSWER_BYTES) + " bytes");
    if (rc != CURLE_OK) throw HttpJsonError(curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    if (status >= 400) {
        auto obj = error_object(answer.bytes);
        if (!obj) throw HttpJsonError("HTTP Error " + std::to_string(status), status);
        // A status the server put in the body itself takes precedence.
        if (!obj->contains("http_status")) (*obj)["http_status"] = status;
        return Json(std::move(*obj));
    }
    try {
        return parse(answer.bytes);
    } catch (const JsonError& e) {
        throw HttpJsonError(std::string("answer is not JSON: ") + e.what(), status);
    }
}

}  // namespace velmora::launcher
