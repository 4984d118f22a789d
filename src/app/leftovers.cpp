/*
 * Runs the clean-up functions of the stores and of the server on the worker pool and logs the
 * totals. The stores are swept through one table of functions that take the data folder, so a
 * store with temporaries of its own needs an entry there.
 */
#include "app/leftovers.hpp"

#include "comfy_manager/comfy_manager.hpp"
#include "controls/cache.hpp"
#include "core/atomic_write.hpp"
#include "core/log.hpp"
#include "library/library.hpp"
#include "lora/lora_dataset.hpp"
#include "net/loop.hpp"
#include "projects/projects.hpp"
#include "shared/shared.hpp"

#include <cstddef>
#include <string>

namespace velmora::app {

namespace fs = std::filesystem;

namespace {

using StoreSweep = std::size_t (*)(const fs::path& data);

// The data folder itself holds the one-file stores: the settings, fast
// mode's settings, pairing, the activity feed, the update state, the model
// index's files and the studio token.
constexpr StoreSweep STORE_SWEEPS[] = {
    [](const fs::path& data) { return remove_stale_temporaries(data); },
    [](const fs::path& data) { return shared::sweep_temporaries(data / "shared"); },
    [](const fs::path& data) { return projects::sweep_temporaries(data / "shared"); },
    [](const fs::path& data) { return lora::sweep_temporaries(data); },
    [](const fs::path& data) { return library::sweep_temporaries(data); },
    [](const fs::path& data) { return controls::sweep_temporaries(data); },
};

}  // namespace

asio::awaitable<void> remove_store_leftovers(const config::Settings& settings) {
    const fs::path data = settings.data_dir();
    const fs::path engine = settings.comfy_dir();
    // File work would hold up the event loop, so it runs on the pool. The lambda refers to the
    // paths above, which live in this coroutine while it waits for the result.
    const std::size_t removed = co_await net::run_blocking([&] {
        // The engine folder lies outside the table, whose entries get the data folder. An
        // exception from one sweep skips those after it.
        std::size_t n = comfy_manager::sweep_temporaries(engine);
        for (const StoreSweep sweep : STORE_SWEEPS) n += sweep(data);
        return n;
    });
    if (removed > 0)
        get_logger("velmora").info("Удалены временные файлы прерванных записей: " + std::to_string(removed));
}

asio::awaitable<void> remove_upload_leftovers(const net::Server& server) {
    // The lambda refers to the caller's server, which must stay alive until the sweep is done.
    const std::size_t removed = co_await net::run_blocking([&] { return server.remove_stale_temp_files(); });
    if (removed > 0)
        get_logger("velmora").info("Удалены файлы прерванных загрузок: " + std::to_string(removed));
}

}  // namespace velmora::app
