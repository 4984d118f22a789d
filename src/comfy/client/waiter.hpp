// Internal: the pending result of one ComfyClient::run.
#pragma once

#include "comfy/client/client.hpp"
#include "net/async_sync.hpp"

#include <exception>
#include <optional>

namespace velmora::comfy {

// Settled once, by the socket task: with the verdict message of its prompt,
// or with ComfyError "ComfyUI disconnected".
struct ComfyClient::Waiter {
    net::AsyncEvent ready;
    std::optional<Verdict> verdict;
    std::exception_ptr error;

    bool done() const { return ready.is_set(); }
    void settle(Verdict v) {
        verdict = std::move(v);
        ready.set();
    }
    void fail(std::exception_ptr e) {
        error = std::move(e);
        ready.set();
    }
};

}  // namespace velmora::comfy
