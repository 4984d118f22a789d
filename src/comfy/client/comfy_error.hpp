// The error type of the engine client and the listener callback type.
#pragma once

#include "core/json.hpp"
#include "net/asio.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmora::comfy {

// A failure the engine itself reports: an answer other than 200, a rejected
// prompt (its `node_errors` in `details`), a failed or interrupted run, or
// the socket lost while a run waits. Failures to reach the engine (refused or
// broken connections, passed time limits) and answers that are not JSON are
// not turned into this: they stay the HTTP client's or the JSON reader's own.
class ComfyError : public std::runtime_error {
public:
    explicit ComfyError(const std::string& message, Json details = nullptr)
        : std::runtime_error(message), details_(std::move(details)) {}

    std::string message() const { return what(); }
    const Json& details() const { return details_; }

private:
    Json details_;
};

// Receives every engine text message as its "type" and "data" (an empty
// record when "data" is absent or empty; no event when "type" is absent or
// not a text), the client's own "connection" event {"online"} on each change
// of the online state, and "preview" events {"mime", "bytes", "prompt_id",
// "node"} ("bytes" holds the raw image bytes). Listeners run on the socket
// task one after another; the next engine message is read only after the last
// listener has finished, so a listener hands long work to a task of its own.
using Listener =
    std::function<asio::awaitable<void>(const std::optional<std::string>& event, const Json& data)>;

}  // namespace velmora::comfy
