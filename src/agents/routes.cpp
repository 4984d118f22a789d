/*
 * Serves the agent table over HTTP: one route lists the tools, the other connects or disconnects
 * one of them. Both handlers look at the client's address before anything else, and both push the
 * blocking file and command work to a worker through net::run_blocking. A successful change
 * answers with a new listing in the same shape as the first route, so the client needs no second
 * request.
 */
#include "agents/routes.hpp"

#include "agents/agents.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "pairing/pairing.hpp"

#include <memory>
#include <optional>
#include <string>

namespace velmora::agents {
namespace {

JsonObject answer(JsonArray agents, bool local) {
    JsonObject out;
    out["agents"] = std::move(agents);
    out["local"] = local;
    return out;
}

asio::awaitable<net::Response> lora_agents(net::Request& req) {
    // A client elsewhere gets an ordinary answer with an empty list and local set to false, and no
    // settings file is read for it.
    if (!pairing::is_local(req.client_host())) co_return net::Response::json(answer({}, false));
    JsonArray list = co_await net::run_blocking([] { return listing(); });
    co_return net::Response::json(answer(std::move(list), true));
}

asio::awaitable<net::Response> lora_agent_action(net::Request& req, const AgentRoutesDeps& deps) {
    if (!pairing::is_local(req.client_host())) throw net::HttpError(403, AGENTS_ONLY_THIS_PC);
    const std::string aid = req.path_param("aid");
    const std::string action = req.path_param("action");
    // Checking here turns a bad id into a 404; left to connect, its UnknownAgentError would be
    // caught below and reported as a 500. It also leaves "disconnect" as the sole other action for
    // the else branch.
    if (find_agent(aid) == nullptr || (action != "connect" && action != "disconnect"))
        throw net::HttpError(404, UNKNOWN_AGENT);
    // The port is asked for at each request, not at registration.
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(deps.port()) + "/mcp";
    // The failure's text, caught on the worker (no co_await in a handler).
    const std::optional<std::string> failure =
        co_await net::run_blocking([&]() -> std::optional<std::string> {
            try {
                if (action == "connect")
                    connect(aid, endpoint);
                else
                    disconnect(aid);
                return std::nullopt;
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        });
    if (failure) throw net::HttpError(500, std::string(AGENT_CHANGE_FAILED) + *failure);
    JsonArray list = co_await net::run_blocking([] { return listing(); });
    co_return net::Response::json(answer(std::move(list), true));
}

net::RouteOptions named(std::string name, std::string summary = {}) {
    net::RouteOptions o;
    o.name = std::move(name);
    o.summary = std::move(summary);
    return o;
}

}  // namespace

void register_agent_routes(net::Router& r, AgentRoutesDeps deps) {
    // The handler outlives this function, so it holds the dependencies through a shared pointer;
    // lora_agent_action takes them by reference.
    auto shared = std::make_shared<const AgentRoutesDeps>(std::move(deps));
    r.get("/api/lora/agents", lora_agents, named("lora_agents"));
    r.post(
        "/api/lora/agents/{aid}/{action}",
        [shared](net::Request& req) { return lora_agent_action(req, *shared); },
        named("lora_agent_action", "Writes Velmora into (or out of) an agent's MCP settings on this PC."));
}

}  // namespace velmora::agents
