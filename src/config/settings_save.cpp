/*
 * Applies a settings patch to the live record and saves it, holding one shared lock from the
 * change until the write ends.
 */
#include "config/settings_save.hpp"

#include "net/async_sync.hpp"
#include "net/loop.hpp"

namespace velmora::config {

boost::asio::awaitable<void> save_settings_patch(Settings& settings, const JsonObject& patch) {
    static net::AsyncMutex saves;
    auto turn = co_await saves.scoped_lock();
    apply_settings_patch(settings, patch);
    // The worker reads this copy, which lives in the coroutine's frame until the write ends, so
    // the live record may change meanwhile.
    const Settings written = settings;
    co_await net::run_blocking([&written] { write_settings(written); });
}

}  // namespace velmora::config
