// Internal: the file of a BodyMode::file request body, filled in batches.
// The parser writes into the spare room of the current batch; a full batch
// goes to the worker pool while the next one fills, so receiving and
// writing overlap and memory stays at two batches whatever the body's size.
// Loop-only.
#pragma once

#include "net/task.hpp"
#include "net/temp_file.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <span>

namespace velmora::net::detail {

class BodySpool {
public:
    explicit BodySpool(TempFile file);

    // The spare room of the current batch, never empty.
    std::span<char> room();
    // `n` bytes of room() were filled. A full batch starts being written
    // once the one before it is done; that one's failure is thrown here.
    boost::asio::awaitable<void> filled(std::size_t n);
    // Writes the rest, closes the file and hands it over.
    boost::asio::awaitable<TempFile> finish();

private:
    struct State;
    static boost::asio::awaitable<void> write_batch(std::shared_ptr<State> state, std::size_t which);
    boost::asio::awaitable<void> settle();
    // The batch being written owns the state with the file, so a body that
    // fails meanwhile leaves the write safe to run to its end.
    std::shared_ptr<State> state_;
    Task writing_;
};

}  // namespace velmora::net::detail
