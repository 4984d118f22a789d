/*
 * Holds the pairing code and token in memory, mirrors them to pairing.json and decides whether a
 * client may pass. Construction loads both values or replaces both. Changes go through renew,
 * which alters memory first, so check_code and allowed follow the new values before the file is
 * written. reset writes on the calling thread, while the two loop variants share save_from_loop,
 * which writes on the worker pool.
 */
#include "pairing/pairing.hpp"

#include "core/atomic_write.hpp"
#include "core/ids.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "net/loop.hpp"
#include "pairing/ip_text.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace velmora::pairing {
namespace {

constexpr std::uint32_t CODE_RANGE = 1000000;
// The largest multiple of CODE_RANGE below 2^32: draws at or above it are
// drawn again, so every code is equally likely.
constexpr std::uint32_t DRAW_LIMIT = 4294000000u;
constexpr std::size_t TOKEN_BYTES = 24;

std::string six_digit_code() {
    for (;;) {
        const std::string b = random_bytes(4);
        std::uint32_t v = 0;
        // The cast keeps bytes of 0x80 and above from sign-extending over the bits already
        // gathered. Bytes 00 0F 42 47 give 1000007, which becomes the code "000007".
        for (const char c : b) v = (v << 8) | static_cast<unsigned char>(c);
        // Without the redraw, codes 000000 to 967295 would each have 4295 draws leading to them
        // and the rest 4294.
        if (v >= DRAW_LIMIT) continue;
        char text[8];
        std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(v % CODE_RANGE));
        return text;
    }
}

// A member read as text: a text as it is, a number in decimal; anything
// else (and a missing member) counts as missing.
std::string member_text(const JsonObject& obj, std::string_view key) {
    const auto it = obj.find(key);
    if (it == obj.end()) return "";
    if (it->value().is_string()) return std::string(it->value().get_string());
    if (is_number(it->value(), false)) return py_str(it->value());
    return "";
}

Json state_record(const std::string& code, const std::string& token) {
    JsonObject o;
    o["code"] = code;
    o["token"] = token;
    return o;
}

// The file holds the token that admits a device, hence the owner-only access.
void write_state(const std::filesystem::path& file, const Json& record) {
    JsonWriteOptions opts;
    opts.ensure_ascii = true;
    opts.access = FileAccess::owner_only;
    atomic_write_json(file, record, opts);
}

}  // namespace

bool is_open_path(std::string_view path) {
    return std::find(OPEN_PATHS.begin(), OPEN_PATHS.end(), path) != OPEN_PATHS.end();
}

bool is_local(std::optional<std::string_view> host) {
    if (!host || host->empty()) return false;
    // Without a "%" the whole text is kept. The "localhost" test below uses the uncut host, so
    // "localhost%1" is not local.
    const std::string_view address = host->substr(0, host->find('%'));
    if (const auto v4 = parse_ipv4(address)) return (*v4)[0] == 127;
    if (const auto v6 = parse_ipv6(address)) {
        // Comparing bytes rather than text accepts every spelling of the address, such as
        // 0:0:0:0:0:0:0:1.
        std::array<std::uint8_t, 16> loopback{};
        loopback[15] = 1;
        return *v6 == loopback;
    }
    return *host == "localhost";
}

bool secret_equals(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree
    // first. Two empty texts count as equal, which callers have to keep in mind.
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Pairing::Pairing(const std::filesystem::path& data_dir) : file_(data_dir / "pairing.json") {
    try {
        std::ifstream in(file_, std::ios::binary);
        if (in) {
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const Json data = parse(text);
            if (data.is_object()) {
                code_ = member_text(data.get_object(), "code");
                token_ = member_text(data.get_object(), "token");
            }
        }
    } catch (const std::exception&) {
        // A damaged file: new values below.
        code_.clear();
        token_.clear();
    }
    // Also covers a file that is absent or lacks a member. One missing value replaces both, so
    // losing just the code still ends every existing pairing.
    if (code_.empty() || token_.empty()) reset();
}

// Changes memory only; the caller has to save afterwards, or a restart brings back the old values.
void Pairing::renew(bool token) {
    code_ = six_digit_code();
    if (token) token_ = token_urlsafe(TOKEN_BYTES);
}

void Pairing::reset() {
    renew(true);
    attempts_.clear();
    write_state(file_, state_record(code_, token_));
}

boost::asio::awaitable<void> Pairing::reset_from_loop() {
    renew(true);
    attempts_.clear();
    co_await save_from_loop();
}

// Attempt records are left alone, so a client that is cooling down goes on waiting despite the new
// code.
boost::asio::awaitable<void> Pairing::renew_code_from_loop() {
    renew(false);
    co_await save_from_loop();
}

boost::asio::awaitable<void> Pairing::save_from_loop() {
    // One write at a time, each with the values current when it starts, so
    // the file always ends with the newest code and token.
    auto guard = co_await save_lock_.scoped_lock();
    // Built on the loop, so the worker thread reads this copy and not members that a renewal may
    // change meanwhile.
    const Json record = state_record(code_, token_);
    co_await net::run_blocking([&] { write_state(file_, record); });
}

// Only the input is stripped: " 012345 " matches the code 012345, while "12345" fails on length.
bool Pairing::check_code(std::string_view code) const {
    return secret_equals(py_strip(code), code_);
}

bool Pairing::allowed(std::optional<std::string_view> host, std::optional<std::string_view> cookie) const {
    if (is_local(host)) return true;
    // An empty cookie is refused here, before secret_equals could find it equal to an empty token.
    if (!cookie || cookie->empty()) return false;
    return secret_equals(*cookie, token_);
}

}  // namespace velmora::pairing
