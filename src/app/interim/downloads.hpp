// INTERIM download queue, replaced by the model-downloads subsystem: it
// queues nothing yet, so every awaited key counts as finished; it holds the
// token function and the drained-queue callback the start-up wires in.
#pragma once

#include "app/interim/broadcast.hpp"
#include "catalog/records.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

    // Queues each file under its model key (folder "/" name) with the group.
    void add(const std::vector<catalog::File>& /*files*/, const std::string& /*group*/) {}
    // (true, none) once none of the keys is queued or downloading; (false,
    // the download's error or status) when one failed or was cancelled.
    boost::asio::awaitable<std::pair<bool, std::optional<std::string>>> wait_keys(std::vector<std::string> /*keys*/) {
        co_return std::pair<bool, std::optional<std::string>>{true, std::nullopt};
    }

    const TokenFn token;
    const DoneFn on_done;
};

}  // namespace velmora::downloads
