// INTERIM download queue, replaced by the model-downloads subsystem: without
// the model catalog there are no files to queue yet, so it only holds the
// token function and the drained-queue callback the start-up wires in, and
// its public list is empty.
#pragma once

#include "app/interim/broadcast.hpp"
#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace velmora::comfy {
class ComfyClient;
}

namespace velmora::downloads {

// The bearer token for a request URL, or none.
using TokenFn = std::function<std::optional<std::string>(const std::string& url)>;
// Awaited after the queue has drained when at least one file finished.
using DoneFn = std::function<boost::asio::awaitable<void>()>;

class Downloads {
public:
    Downloads(comfy::ComfyClient&, app::BroadcastFn, TokenFn token, DoneFn on_done)
        : token(std::move(token)), on_done(std::move(on_done)) {}

    // The queue's download records in the order they were added.
    JsonArray public_() const { return {}; }

    const TokenFn token;
    const DoneFn on_done;
};

}  // namespace velmora::downloads
