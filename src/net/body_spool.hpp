// Internal: the file of a BodyMode::file request body of no declared
// length (chunked), filled in batches.
// The parser writes into the spare room of the current batch; a full batch
// goes to the worker pool while the next ones fill, so receiving and
// writing overlap (a disk that stalls for a moment does not stop the
// connection) and memory stays at a few batches whatever the body's size.
// Loop-only.
#pragma once

#include "net/task.hpp"
#include "net/temp_file.hpp"

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <span>

namespace velmora::net::detail {

class BodySpool {
public:
    explicit BodySpool(TempFile file);

    // The spare room of the current batch, never empty.
    std::span<char> room();
    // `n` bytes of room() were filled. A full batch is queued for writing;
    // when every batch is queued, waits for the oldest to be written. A
    // failed write is thrown here or from finish().
    boost::asio::awaitable<void> filled(std::size_t n);
    // Writes the rest, closes the file and hands it over.
    boost::asio::awaitable<TempFile> finish();

private:
    struct State;
    static boost::asio::awaitable<void> write_batch(std::shared_ptr<State> state, Task before, std::size_t which);
    boost::asio::awaitable<void> wait_oldest();
    // The batches being written own the state with the file, so a body that
    // fails meanwhile leaves their writes safe to run to their end.
    std::shared_ptr<State> state_;
    std::deque<Task> writing_;  // oldest first, each after the one before
};

}  // namespace velmora::net::detail
