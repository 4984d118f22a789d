/*
 * Handles the listing and the change of agent connections and registers both routes together with
 * their answer schemas. A request passes the local-client check, then the id and action check, and
 * only then reaches the blocking connector work on a worker. Refusals come from shared constants,
 * which the handlers throw and the route description also lists. Both routes end in the same
 * answer shape, so one schema describes them both.
 */
#include "agents/routes/routes_internal.hpp"

#include "agents/agents.hpp"
#include "agents/routes/refusals.hpp"
#include "config/listen_address.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "pairing/pairing.hpp"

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

}  // namespace

namespace detail {

RouteResult lora_agents(net::Request& req) {
    // Not a refusal: a client elsewhere learns from local that the empty list says nothing about
    // which tools are installed.
    if (!pairing::is_local(req.client_host())) co_return net::Response::json(answer({}, false));
    JsonArray list = co_await net::run_blocking([] { return listing(); });
    co_return net::Response::json(answer(std::move(list), true));
}

RouteResult lora_agent_action(net::Request& req, const AgentRoutesDeps& deps) {
    if (!pairing::is_local(req.client_host())) throw net::HttpError(AGENTS_ONLY_THIS_PC);
    const std::string aid = req.path_param("aid");
    const std::string action = req.path_param("action");
    // Runs before the worker is engaged, so an unknown id or action touches no settings and is
    // told apart from a connector failure.
    if (find_agent(aid) == nullptr || (action != "connect" && action != "disconnect"))
        throw net::HttpError(UNKNOWN_AGENT);
    const std::string endpoint = deps.listen.local_url() + "/mcp";
    // The failure's text, caught on the worker (no co_await in a handler).
    const std::optional<std::string> failure =
        co_await net::run_blocking([&]() -> std::optional<std::string> {
            // The lambda refers to locals of the coroutine, which stay in place because it is
            // suspended until the worker is done.
            try {
                if (action == "connect")
                    connect(aid, endpoint);
                else
                    disconnect(aid);
                return std::nullopt;
            } catch (const std::exception& e) {
                // An exception becomes plain text here; an empty optional means success, so even a
                // failure with an empty message still counts as one.
                return std::string(e.what());
            }
        });
    if (failure) throw net::HttpError(AGENT_CHANGE_FAILED, {*failure});
    // Read again after the change, so the connected flags show what the tools' settings now hold
    // and not what was asked for.
    JsonArray list = co_await net::run_blocking([] { return listing(); });
    co_return net::Response::json(answer(std::move(list), true));
}

}  // namespace detail

void register_agent_routes(net::Router& r, const AgentRoutesDeps& deps) {
    using namespace net::schema;
    // The handler below captures the reference that hold returns and not the parameter, since
    // requests arrive after this function has returned.
    const auto& d = r.hold(deps);
    std::vector<std::string_view> ids;
    for (const AgentRow& row : AGENTS) ids.push_back(row.id);
    // The ids are taken from AGENTS, so a new row enters both the answer schema and the path
    // parameter without a change here.
    const Json aid = one_of(ids);
    // Mirrors the records that listing builds and the two members that answer adds; a field
    // changed there has to be changed here too.
    const Json listing_answer =
        object({{"agents",
                 array(object({{"id", aid, true},
                               {"label", str(), true},
                               {"installed", boolean(), true},
                               {"connected", boolean(), true, "whether its MCP settings name this server"},
                               {"restart", str(), true, "how to restart the tool so it reads its settings"},
                               {"where", str(), true, "where the entry stands"}})),
                 true, "the agent tools of this PC; empty for a client elsewhere"},
                {"local", boolean(), true, "whether the client is on this PC"}});
    r.get("/api/lora/agents", detail::lora_agents,
          {.name = "lora_agents",
           .summary = "The AI agent tools of this PC and whether each is connected to the MCP endpoint",
           .doc = {.answer = listing_answer}});
    // The two action names in the schema must stay the same as those lora_agent_action compares
    // against.
    r.post("/api/lora/agents/{aid}/{action}",
           [&d](net::Request& req) { return detail::lora_agent_action(req, d); },
           {.name = "lora_agent_action",
            .summary = "Writes Velmora into (or out of) an agent's MCP settings on this PC.",
            .doc = {.path = {{"aid", aid, true, "the agent tool"},
                             {"action", one_of({"connect", "disconnect"}), true}},
                    .answer = listing_answer,
                    .answers = {AGENTS_ONLY_THIS_PC, UNKNOWN_AGENT, AGENT_CHANGE_FAILED}}});
}

}  // namespace velmora::agents
