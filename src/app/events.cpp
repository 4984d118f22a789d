/*
 * Delivers events to WebSocket clients through one queue and one writer coroutine per client.
 * Publishing turns the message into text, pushes it on the queue and sets `wake`; the writer pops
 * events one by one and sends them under a time limit. A failed send makes the writer close the
 * socket, remove its own record and set `gone`, which wait_writer_gone() waits for. The client
 * list and the queues have no lock, because the members run on one event loop and change them
 * between suspension points.
 */
#include "app/events.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "net/tasks.hpp"
#include "net/websocket.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace velmora::app {
namespace {

// Owned jointly by the hub's list and by the writer coroutine, so the record outlives its removal
// from the list until the writer has ended.
struct Client {
    std::shared_ptr<net::WebSocket> ws;
    ClientQueue queue;
    net::Task task;
    bool remote = false;
    std::optional<std::string> project_id;
    net::AsyncEvent wake;  // set when an event is queued
    net::AsyncEvent gone;  // set when the writer has ended
};

// Rethrows the stored exception to learn its type, so `e` must not be null. The timeout handler
// has to stand before the std::exception one to get its own text.
std::string describe(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const net::TimeoutError&) {
        return "timed out";
    } catch (const std::exception& err) {
        return err.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

struct EventHub::Impl {
    std::vector<std::shared_ptr<Client>> clients;  // in registration order

    std::vector<std::shared_ptr<Client>>::iterator find(const net::WebSocket* ws) {
        return std::find_if(clients.begin(), clients.end(),
                            [ws](const auto& c) { return c->ws.get() == ws; });
    }
    std::shared_ptr<Client> get(const net::WebSocket* ws) {
        const auto it = find(ws);
        return it == clients.end() ? nullptr : *it;
    }
    void remove(const net::WebSocket* ws) {
        const auto it = find(ws);
        if (it == clients.end()) return;
        // The copy is needed because erasing invalidates the iterator, while the record's task is
        // still used below.
        const auto client = *it;
        clients.erase(it);
        if (client->task.valid() && !client->task.done()) client->task.cancel();
    }
    // The writer's own clean-up: removes the entry only while it is still
    // this very record, cancelling nothing.
    void remove_own(const std::shared_ptr<Client>& c) {
        // After a second connect() the same socket may belong to a newer record. Comparing the
        // record as well as the socket keeps the old writer from removing its successor.
        const auto it = find(c->ws.get());
        if (it != clients.end() && *it == c) clients.erase(it);
    }
};

namespace {

asio::awaitable<void> writer(std::weak_ptr<EventHub::Impl> hub, std::shared_ptr<Client> c) {
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    std::exception_ptr failure;
    try {
        for (;;) {
            // Nothing suspends between finding the queue empty, clearing `wake` and starting to
            // wait, so an event queued by enqueue() cannot slip in between and have its signal
            // wiped.
            while (c->queue.empty()) {
                c->wake.clear();
                co_await c->wake.wait();
            }
            // The event is moved out before the send suspends, so push() may rebuild the queue
            // meanwhile, and the local keeps the shared text alive until the send ends.
            const QueuedEvent event = c->queue.pop();
            co_await net::with_timeout(c->ws->send_text(*event.text), SEND_TIMEOUT);
        }
    } catch (...) {
        // A cancellation comes from disconnect(): it ends the writer quietly.
        if (cancellation.cancelled() == asio::cancellation_type::none) failure = std::current_exception();
    }
    // The close is awaited here because C++ does not allow co_await inside a catch handler; that
    // is why the exception was stored first.
    if (failure) {
        get_logger("velmora.events")
            .debug("WebSocket client send failed or timed out; closing: " + describe(failure));
        try {
            co_await net::with_timeout(c->ws->close(CLOSE_GOING_AWAY), CLOSE_TIMEOUT);
        } catch (...) {
            // The close is best effort.
        }
    }
    // The record leaves the list before `gone` is set, so a waiter that looks again finds no
    // record or a newer one. If the hub is already destroyed, lock() gives null and there is no
    // list to tidy.
    if (const auto h = hub.lock()) h->remove_own(c);
    c->gone.set();
}

void enqueue(Client& c, QueuedEvent event) {
    c.queue.push(std::move(event));
    c.wake.set();
}

}  // namespace

QueuedEvent make_event(const Json& message) {
    // A message that is not an object, or whose "type" is missing or not a string, counts as no
    // preview and so gets the stronger place in a full queue.
    bool preview = false;
    if (const JsonObject* o = message.if_object())
        if (const Json* type = o->if_contains("type"))
            preview = type->is_string() && type->get_string() == "preview";
    return {std::make_shared<const std::string>(dumps_compact(message)), preview};
}

void ClientQueue::push(QueuedEvent event) {
    if (items_.size() < CLIENT_QUEUE_SIZE) {
        items_.push_back(std::move(event));
        return;
    }
    // With 64 waiting, 10 of them previews, a new event leaves 54 and becomes the 55th. With 64
    // non-previews waiting, a new preview is discarded, while another event removes the oldest and
    // the size stays 64. The order of the kept events does not change.
    std::deque<QueuedEvent> kept;
    for (auto& item : items_)
        if (!item.preview) kept.push_back(std::move(item));
    if (event.preview) {
        if (kept.size() < CLIENT_QUEUE_SIZE) kept.push_back(std::move(event));
    } else {
        if (kept.size() >= CLIENT_QUEUE_SIZE) kept.pop_front();
        kept.push_back(std::move(event));
    }
    items_ = std::move(kept);
}

// The queue must not be empty, since front() on an empty deque is undefined; the writer checks
// this first.
QueuedEvent ClientQueue::pop() {
    QueuedEvent e = std::move(items_.front());
    items_.pop_front();
    return e;
}

EventHub::EventHub() : impl_(std::make_shared<Impl>()) {}

// Cancels the writers without waiting for them. They hold the hub by weak pointer, so one that
// finishes later does not touch a destroyed list.
EventHub::~EventHub() {
    for (const auto& c : impl_->clients)
        if (c->task.valid()) c->task.cancel();
}

asio::awaitable<void> EventHub::connect(std::shared_ptr<net::WebSocket> ws, bool remote) {
    if (!ws->accepted()) co_await ws->accept();
    const auto ex = co_await asio::this_coro::executor;
    // From here on nothing suspends, so the greeting queued next is the
    // client's first message.
    impl_->remove(ws.get());
    auto c = std::make_shared<Client>();
    c->ws = ws;
    c->remote = remote;
    // The writer gets `impl_` as a weak pointer, so a running writer does not keep the hub's state
    // alive. The task must be stored in the record, because remove() and the destructor cancel
    // through it.
    c->task = net::Task::spawn(ex, writer(impl_, c), "ws-writer");
    impl_->clients.push_back(std::move(c));
}

void EventHub::disconnect(const std::shared_ptr<net::WebSocket>& ws) {
    impl_->remove(ws.get());
}

asio::awaitable<void> EventHub::send(std::shared_ptr<net::WebSocket> ws, Json message) {
    if (const auto c = impl_->get(ws.get())) {
        // A finished writer takes nothing more from the queue, so the message is dropped and the
        // record removed.
        if (c->task.done())
            disconnect(ws);
        else
            enqueue(*c, make_event(message));
        co_return;
    }
    bool failed = false;
    try {
        co_await net::with_timeout(ws->send_text(dumps_compact(message)), SEND_TIMEOUT);
    } catch (...) {
        failed = true;
    }
    if (failed) disconnect(ws);
}

void EventHub::broadcast(const Json& message) {
    if (impl_->clients.empty()) return;
    const QueuedEvent event = make_event(message);
    // disconnect() erases from the client list, which would invalidate a loop running over the
    // list itself; the loop therefore runs over a copy.
    const auto snapshot = impl_->clients;
    for (const auto& c : snapshot) {
        if (c->task.done())
            disconnect(c->ws);
        else
            enqueue(*c, event);
    }
}

bool EventHub::set_client_project(const std::shared_ptr<net::WebSocket>& ws, const Json& project_id) {
    const auto c = impl_->get(ws.get());
    if (!c) return false;
    // Stays empty for a blank text or a value that is not a string. Storing " p1 " gives "p1" and
    // returns true; sending "p1" again returns false, as does an unregistered socket.
    std::optional<std::string> value;
    if (project_id.is_string()) {
        std::string trimmed = py_strip(project_id.get_string());
        if (!trimmed.empty()) value = std::move(trimmed);
    }
    if (value == c->project_id) return false;
    c->project_id = std::move(value);
    return true;
}

Json EventHub::ipad_sync_state() const {
    // A remote client with no project still makes this true. Two remote clients on "p1" and a
    // local one on "p2" give online true and projects ["p1"], as the set merges duplicates and
    // local clients are skipped.
    bool online = false;
    std::set<std::string> projects;  // byte order of UTF-8 is code-point order
    for (const auto& c : impl_->clients) {
        if (!c->remote) continue;
        online = true;
        if (c->project_id) projects.insert(*c->project_id);
    }
    JsonObject out;
    out["online"] = online;
    JsonArray list;
    for (const auto& p : projects) list.emplace_back(p);
    out["projects"] = std::move(list);
    return out;
}

asio::awaitable<void> EventHub::wait_writer_gone(std::shared_ptr<net::WebSocket> ws) {
    // A record replaced by a second connect() hands over to the newer one.
    for (;;) {
        // Holding the record by shared pointer keeps its `gone` event alive during the wait, even
        // after the list has dropped it.
        const auto c = impl_->get(ws.get());
        if (!c) co_return;
        co_await c->gone.wait();
    }
}

std::size_t EventHub::client_count() const {
    return impl_->clients.size();
}

}  // namespace velmora::app
