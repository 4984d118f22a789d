#include "app/interim/embeddings.hpp"

#include "app/state.hpp"
#include "comfy/client/client.hpp"
#include "core/py.hpp"
#include "core/text.hpp"

#include <map>
#include <memory>

namespace velmora::catalog {

std::string embedding_negative(const std::vector<std::string>& selected,
                               const std::vector<std::string>& installed) {
    std::map<std::string, std::string> by_stem;
    for (const auto& name : installed) {
        std::string path = name;
        for (auto& c : path)
            if (c == '\\') c = '/';
        by_stem[py_lower(path.substr(path.rfind('/') + 1))] = name;
    }
    std::string out;
    for (const auto& want : selected) {
        const auto it = by_stem.find(py_lower(want));
        if (it == by_stem.end()) continue;
        out += (out.empty() ? "" : ", ") + ("embedding:" + it->second);
    }
    return out;
}

boost::asio::awaitable<void> _refresh_embeddings(app::State& s, bool /*install_defaults*/) {
    Json answer;
    try {
        answer = co_await s.comfy->get_json("/embeddings");
    } catch (const std::exception&) {
        co_return;
    }
    auto names = std::make_shared<std::vector<std::string>>();
    if (const auto* list = answer.if_array())
        for (const auto& n : *list) names->push_back(n.is_string() ? std::string(n.as_string()) : py_str(n));
    s.embeddings = std::move(names);
}

}  // namespace velmora::catalog
