#include "app/server_main.hpp"

#include "config/settings.hpp"
#include "core/clock.hpp"

#include <memory>

namespace velmora::app {
namespace {

asio::awaitable<void> settings_only_startup(State& s) {
    s.settings = std::make_shared<config::Settings>(config::load_settings());
    s.started_at = Clock::now();
    co_return;
}

asio::awaitable<void> nothing_to_stop(State&) {
    co_return;
}

}  // namespace

ServerHooks default_server_hooks() {
    return {settings_only_startup, nothing_to_stop};
}

}  // namespace velmora::app
