// INTERIM mask backfill of older inpainting results, replaced by the
// generate pipeline: reading a mask back needs its reading of a stored
// prompt, so for now it ends at once.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace velmora::app {
struct State;
}

namespace velmora::jobs {

inline boost::asio::awaitable<void> _backfill_masks(app::State&) {
    co_return;
}

}  // namespace velmora::jobs
