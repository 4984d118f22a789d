/*
 * Spools a body to a file through a ring of four fixed batches. The caller alternates room() and
 * filled(), then calls finish() once; each full batch becomes a task that waits for the task
 * before it, so the file is written in order. The first write error is kept in the shared state
 * and rethrown to the caller when it next waits for a batch.
 */
#include "net/body_spool.hpp"

#include "net/loop.hpp"

#include <boost/asio/this_coro.hpp>

#include <array>
#include <string_view>
#include <vector>

namespace velmora::net::detail {

namespace {

// Four batches of 4 MiB, all allocated at construction, hold 16 MiB for each body.
constexpr std::size_t BATCH = 4 * 1024 * 1024;
constexpr std::size_t BATCHES = 4;

}  // namespace

struct BodySpool::State {
    TempFile file;
    std::array<std::vector<char>, BATCHES> batches;
    std::size_t current = 0;
    std::size_t used = 0;
    std::exception_ptr error;  // of the first write that failed; later ones are skipped
};

// Static, so that the state it shares lives in its own frame.
asio::awaitable<void> BodySpool::write_batch(std::shared_ptr<State> state, Task before, std::size_t which) {
    if (before.valid()) co_await before.join();  // never throws: errors stay in the state
    if (state->error) co_return;
    try {
        co_await run_blocking([&batch = state->batches[which], &file = state->file] {
            file.write(std::string_view(batch.data(), batch.size()));
        });
    } catch (...) {
        // Kept rather than thrown, so the tasks chained behind this one see it and skip their
        // writes.
        state->error = std::current_exception();
    }
}

BodySpool::BodySpool(TempFile file) : state_(std::make_shared<State>()) {
    state_->file = std::move(file);
    for (auto& b : state_->batches) b.resize(BATCH);
}

std::span<char> BodySpool::room() {
    auto& batch = state_->batches[state_->current];
    return std::span<char>(batch).subspan(state_->used);
}

asio::awaitable<void> BodySpool::wait_oldest() {
    const Task oldest = writing_.front();
    writing_.pop_front();
    co_await oldest.join();
    if (state_->error) std::rethrow_exception(state_->error);
}

asio::awaitable<void> BodySpool::filled(std::size_t n) {
    state_->used += n;
    // A partly filled batch stays current, and the next room() starts after its used bytes.
    if (state_->used < BATCH) co_return;
    const auto ex = co_await asio::this_coro::executor;
    const Task before = writing_.empty() ? Task() : writing_.back();
    writing_.push_back(Task::spawn(ex, write_batch(state_, before, state_->current), "body file"));
    state_->current = (state_->current + 1) % BATCHES;
    state_->used = 0;
    // After batches 0 to 3 are queued, current has wrapped to 0, whose bytes must be written
    // before room() offers it again.
    if (writing_.size() == BATCHES) co_await wait_oldest();  // the next batch is the oldest one's
}

asio::awaitable<TempFile> BodySpool::finish() {
    while (!writing_.empty()) co_await wait_oldest();
    State* state = state_.get();
    co_await run_blocking([state] {
        // All queued writes have ended by now, so this last part, possibly of zero bytes, lands at
        // the end.
        state->file.write(std::string_view(state->batches[state->current].data(), state->used));
        state->file.close();
    });
    co_return std::move(state->file);
}

}  // namespace velmora::net::detail
