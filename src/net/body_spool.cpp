#include "net/body_spool.hpp"

#include "net/loop.hpp"

#include <boost/asio/this_coro.hpp>

#include <array>
#include <string_view>
#include <vector>

namespace velmora::net::detail {

namespace {

constexpr std::size_t BATCH = 4 * 1024 * 1024;

}  // namespace

struct BodySpool::State {
    TempFile file;
    std::array<std::vector<char>, 2> batches{std::vector<char>(BATCH), std::vector<char>(BATCH)};
    std::size_t current = 0;
    std::size_t used = 0;
    std::exception_ptr error;  // of the last batch written
};

// Static, so that the state it shares lives in its own frame. The jobs
// capture plain pointers: GCC 12 destroys a class-type temporary inside a
// co_await expression twice, which would drop a captured shared_ptr twice.
asio::awaitable<void> BodySpool::write_batch(std::shared_ptr<State> state, std::size_t which) {
    try {
        const auto& batch = state->batches[which];
        TempFile* file = &state->file;
        co_await run_blocking([file, &batch] { file->write(std::string_view(batch.data(), batch.size())); });
    } catch (...) {
        state->error = std::current_exception();
    }
}

BodySpool::BodySpool(TempFile file) : state_(std::make_shared<State>()) { state_->file = std::move(file); }

std::span<char> BodySpool::room() {
    auto& batch = state_->batches[state_->current];
    return std::span<char>(batch).subspan(state_->used);
}

asio::awaitable<void> BodySpool::settle() {
    if (writing_.valid()) co_await writing_.join();
    if (auto e = std::exchange(state_->error, nullptr)) std::rethrow_exception(e);
}

asio::awaitable<void> BodySpool::filled(std::size_t n) {
    state_->used += n;
    if (state_->used < BATCH) co_return;
    co_await settle();
    // Plain statements around the co_await: GCC 12 destroys class-type
    // temporaries of an expression holding one twice.
    const auto ex = co_await asio::this_coro::executor;
    writing_ = Task::spawn(ex, write_batch(state_, state_->current), "body file");
    state_->current ^= 1;
    state_->used = 0;
}

asio::awaitable<TempFile> BodySpool::finish() {
    co_await settle();
    State* state = state_.get();
    co_await run_blocking([state] {
        state->file.write(std::string_view(state->batches[state->current].data(), state->used));
        state->file.close();
    });
    co_return std::move(state->file);
}

}  // namespace velmora::net::detail
