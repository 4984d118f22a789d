// Pairing of devices on the local network: the six-digit code this PC shows,
// the token a paired device keeps in its cookie, pairing.json that keeps both
// across restarts, and the test for a client on this PC.
//
// Requests from this PC are always allowed; any other client must first send
// the code (POST /api/pair) and then carries the token in the cookie COOKIE.
#pragma once

#include "pairing/attempts.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::pairing {

// The name of the pairing cookie.
inline constexpr std::string_view COOKIE = "velmora_pair";
// The API paths that need no pairing, compared whole and case-sensitively.
inline constexpr std::array<std::string_view, 2> OPEN_PATHS = {"/api/pair", "/api/pair/status"};
bool is_open_path(std::string_view path);

// True when `host` (a client address as text) names this PC: an IPv4 address
// of 127.0.0.0/8 or the IPv6 address ::1 (a zone suffix after "%" ignored),
// or the text "localhost" exactly. Never fails.
bool is_local(std::optional<std::string_view> host);

// Loop-only, except for construction and reset(), which block for the file.
class Pairing {
public:
    // Reads code and token from <data_dir>/pairing.json; when either is
    // missing, makes new ones and writes the file (mode 0600). Throws
    // std::filesystem::filesystem_error when that write fails.
    explicit Pairing(const std::filesystem::path& data_dir);

    const std::string& code() const { return code_; }
    const std::string& token() const { return token_; }
    const std::filesystem::path& file() const { return file_; }

    // New code and token, every client's attempts forgotten, the file
    // written on the calling thread. Earlier cookies stop working at once
    // (also when the write fails, which is thrown).
    void reset();
    // reset() with the file written on the worker pool.
    boost::asio::awaitable<void> reset_from_loop();
    // A new code only: the token, and so every paired device, stays. The
    // file is written on the worker pool.
    boost::asio::awaitable<void> renew_code_from_loop();

    // True when `code`, stripped of white space at both ends, equals the
    // current code (compared in constant time).
    bool check_code(std::string_view code) const;
    // True for a client on this PC, or when `cookie` equals the token
    // (compared in constant time). No side effect.
    bool allowed(std::optional<std::string_view> host, std::optional<std::string_view> cookie) const;

    PairAttempts& attempts() { return attempts_; }

private:
    void renew(bool token);
    boost::asio::awaitable<void> save_from_loop();

    std::filesystem::path file_;
    std::string code_;
    std::string token_;
    PairAttempts attempts_;
    net::AsyncMutex save_lock_;  // file writes from the loop, one at a time
};

// Constant-time equality of two texts (the time depends on their lengths only).
bool secret_equals(std::string_view a, std::string_view b);

}  // namespace velmora::pairing
