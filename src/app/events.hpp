// The event channel's hub: every connected browser tab gets the server's live
// events through it. Each client has a bounded queue and a writer task of its
// own, so publishing never waits for a socket and a slow or dead client
// delays nobody; when a queue is full, previews are dropped first. The hub
// also knows which clients are on other devices and the project each has
// open (the tablet-sync state). Loop-only: every member runs on the event
// loop, and only connect() and send() to an unregistered socket suspend.
#pragma once

#include "core/json.hpp"
#include "net/asio.hpp"
#include "net/broadcast.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace velmora::net {
class WebSocket;
}

namespace velmora::app {

using net::BroadcastFn;

inline constexpr std::size_t CLIENT_QUEUE_SIZE = 64;
inline constexpr std::chrono::milliseconds SEND_TIMEOUT{3000};
// The writer's close of a failed connection waits this long at most.
inline constexpr std::chrono::milliseconds CLOSE_TIMEOUT{1000};
// The writer's close code for a connection it gives up on.
inline constexpr int CLOSE_GOING_AWAY = 1001;

// One event ready to go out: its JSON text (made once for all clients) and
// whether it is a preview, the kind dropped first.
struct QueuedEvent {
    std::shared_ptr<const std::string> text;
    bool preview = false;
};
QueuedEvent make_event(const Json& message);

// A client's queue with the drop policy: below CLIENT_QUEUE_SIZE waiting,
// anything is appended. When full, every waiting preview is dropped; then a
// new preview is appended only if fewer than CLIENT_QUEUE_SIZE remain, and
// any other event, with CLIENT_QUEUE_SIZE non-previews waiting, pushes out
// the oldest. A non-preview is lost only behind 64 waiting non-previews.
class ClientQueue {
public:
    void push(QueuedEvent event);
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    QueuedEvent pop();
    const std::deque<QueuedEvent>& items() const { return items_; }

private:
    std::deque<QueuedEvent> items_;
};

class EventHub {
public:
    EventHub();
    ~EventHub();
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // Accepts the connection (unless it is already accepted) and registers
    // it with a new queue and writer; a connection registered before loses
    // its old record, writer and queued events.
    boost::asio::awaitable<void> connect(std::shared_ptr<net::WebSocket> ws, bool remote = false);
    // Removes the connection's record and stops its writer (unless called by
    // that very writer). The socket is not closed.
    void disconnect(const std::shared_ptr<net::WebSocket>& ws);
    // Queues `message` for one registered client; an unregistered connection
    // gets it directly, within SEND_TIMEOUT, failures swallowed.
    boost::asio::awaitable<void> send(std::shared_ptr<net::WebSocket> ws, Json message);
    // Queues `message` for every registered client. Never suspends.
    void broadcast(const Json& message);
    // broadcast() as the callback the services and route groups take; the
    // hub must outlive it.
    BroadcastFn broadcaster() {
        return [this](Json event) { broadcast(event); };
    }
    // Stores the client's project (a text, trimmed; blank or not a text:
    // none). True when the stored value changed.
    bool set_client_project(const std::shared_ptr<net::WebSocket>& ws, const Json& project_id);
    // {"online": any remote client, "projects": the remote clients' distinct
    // projects in code-point order}.
    Json ipad_sync_state() const;

    // Waits until no writer serves the connection any more (its writer gave
    // up after a failed or timed-out send, or it was disconnected), so the
    // socket's route can stop reading; returns at once when the connection
    // is not registered.
    boost::asio::awaitable<void> wait_writer_gone(std::shared_ptr<net::WebSocket> ws);

    // Registered connections (for tests and diagnostics).
    std::size_t client_count() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::app
