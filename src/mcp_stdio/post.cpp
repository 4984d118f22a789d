/*
 * Sends one message with libcurl on a handle made for this call and gathers the answer in memory
 * through a write callback. The handle and header list are freed on every return path, so no
 * connection or state carries over to the next message.
 */
#include "mcp_stdio/post.hpp"

#include "mcp_stdio/mcp_stdio.hpp"

#include <curl/curl.h>

#include <memory>

namespace velmora::mcp_stdio::detail {
namespace {

// An answer larger than this is treated as a broken exchange.
constexpr std::size_t MAX_ANSWER = 64 * 1024 * 1024;

// Returning a count other than the one received makes libcurl abort, so going over the cap
// surfaces in post_message as a failed transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<std::string*>(user);
    const std::size_t n = size * count;
    if (out->size() + n > MAX_ANSWER) return 0;  // ends the transfer with an error
    out->append(data, n);
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<PostAnswer> post_message(const std::string& url, std::string_view body) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::nullopt;
    curl_slist* raw = nullptr;
    raw = curl_slist_append(raw, "Content-Type: application/json");
    raw = curl_slist_append(raw, "Accept: application/json");
    raw = curl_slist_append(raw, "Expect:");  // no wait for a "100 Continue" on larger bodies
    // libcurl keeps only the pointer to the list, so the list must live until the transfer is
    // over.
    std::unique_ptr<curl_slist, ListDeleter> headers(raw);

    PostAnswer answer;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    // libcurl does not copy the body, and a string_view need not end in a null byte, so the length
    // is given explicitly.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Straight to the endpoint's host, whatever proxy the environment names.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, POST_TIMEOUT_SECONDS);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
    // An HTTP error status still counts as a completed transfer here: a 404 comes back as an
    // answer with status 404, for the caller to judge.
    if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

}  // namespace velmora::mcp_stdio::detail
