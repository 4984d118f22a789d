/*
 * Asks the engine for its embeddings and publishes the names in the shared state, swapping the
 * pointer only once the new list is complete.
 */
#include "app/interim/embeddings.hpp"

#include "app/state.hpp"
#include "comfy/client/client.hpp"
#include "core/py.hpp"

#include <memory>

namespace velmora::catalog {

boost::asio::awaitable<void> _refresh_embeddings(app::State& s, bool /*install_defaults*/) {
    Json answer;
    try {
        answer = co_await s.comfy->get_json("/embeddings");
    } catch (const std::exception&) {
        co_return;
    }
    auto names = std::make_shared<std::vector<std::string>>();
    // An answer that is not an array leaves the new list empty.
    if (const auto* list = answer.if_array())
        for (const auto& n : *list) names->push_back(n.is_string() ? std::string(n.as_string()) : py_str(n));
    s.embeddings = std::move(names);
}

}  // namespace velmora::catalog
