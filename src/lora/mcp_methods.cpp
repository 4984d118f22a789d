// The methods of the MCP endpoint: initialize, ping, tools/list and
// tools/call (the tools are in mcp_tools.cpp).
#include "lora/mcp.hpp"

#include "core/version.hpp"

#include <array>
#include <string>
#include <variant>

namespace velmora::lora {
namespace {

// This is the answer when a client names no version or an unknown one, so it must also stand in
// KNOWN_PROTOCOLS for a client that asks for it by name.
constexpr std::string_view LATEST_PROTOCOL = "2025-06-18";
constexpr std::array<std::string_view, 3> KNOWN_PROTOCOLS = {"2024-11-05", "2025-03-26", "2025-06-18"};

// A failure of the request itself, such as an unknown method. A tool that ran and failed comes
// back as a normal result with isError set, so the two never mix.
struct RpcError {
    int code;
    std::string message;
};

JsonObject reply(const Json& id, const char* kind, Json body) {
    JsonObject out;
    out["jsonrpc"] = "2.0";
    out["id"] = id;
    out[kind] = std::move(body);
    return out;
}

JsonObject error_reply(const Json& id, const RpcError& e) {
    return reply(id, "error", JsonObject{{"code", e.code}, {"message", e.message}});
}

// The pointer leads into `obj` and lasts no longer than it. Null means the key is absent; a key
// holding JSON null gives a valid pointer, which is why callers test is_null() as well.
const Json* member(const JsonObject& obj, std::string_view key) {
    return obj.if_contains(key);
}

// Returns a copy. Positional params (an array) count as no params, so callers always get an
// object.
JsonObject params_of(const JsonObject& msg) {
    const Json* p = member(msg, "params");
    return p != nullptr && p->is_object() ? p->get_object() : JsonObject();
}

// Settles the protocol version: a known one is echoed, so "2025-03-26" gets "2025-03-26", while
// "2023-01-01" keeps the preset "2025-06-18".
JsonObject initialize(const JsonObject& params) {
    std::string version(LATEST_PROTOCOL);
    if (const Json* asked = member(params, "protocolVersion"); asked != nullptr && asked->is_string()) {
        for (const auto known : KNOWN_PROTOCOLS)
            if (asked->get_string() == known) version = known;
    }
    JsonObject out;
    out["protocolVersion"] = version;
    out["capabilities"] = JsonObject{{"tools", JsonObject()}};
    out["serverInfo"] = JsonObject{{"name", "velmora"}, {"version", __version__}};
    return out;
}

// The result of a request, or the error it is answered with.
boost::asio::awaitable<std::variant<Json, RpcError>> call(std::string_view method, const JsonObject& params,
                                                          const McpDeps& deps) {
    if (method == "initialize") co_return Json(initialize(params));
    if (method == "ping") co_return Json(JsonObject());
    if (method == "tools/list") co_return Json(JsonObject{{"tools", mcp_tools()}});
    if (method == "tools/call") {
        const Json* name = member(params, "name");
        const Json* args = member(params, "arguments");
        // A named empty object lets both arms of the choice below be references, so the arguments
        // are not copied.
        const JsonObject no_args;
        if (name != nullptr && name->is_string()) {
            auto result = co_await mcp_call_tool(
                name->get_string(), args != nullptr && args->is_object() ? args->get_object() : no_args,
                deps);
            // An empty result means the tool name is unknown; it falls through to the same error
            // as a missing name.
            if (result) co_return Json(std::move(*result));
        }
        // A name that is not a string is shown as its JSON text, so 7 gives "Unknown tool: 7".
        const std::string text = name == nullptr     ? ""
                                 : name->is_string() ? std::string(name->get_string())
                                                     : dumps_compact(*name);
        co_return RpcError{-32602, "Unknown tool: " + text};
    }
    co_return RpcError{-32601, "Method not found"};
}

}  // namespace

boost::asio::awaitable<std::optional<JsonObject>> mcp_answer(const Json& message, const McpDeps& deps) {
    const JsonObject* msg = message.if_object();
    const Json* method = msg != nullptr ? member(*msg, "method") : nullptr;
    if (method == nullptr || !method->is_string()) {
        // A client's answer to a request of ours needs no reply.
        if (msg != nullptr && (msg->contains("result") || msg->contains("error"))) co_return std::nullopt;
        // The id is null here even when the message carried one.
        co_return error_reply(nullptr, RpcError{-32600, "Invalid Request"});
    }
    // This test comes before the dispatch, so a tools/call without an id is not run at all.
    const Json* id = member(*msg, "id");
    // A notification: nothing to answer, whatever its method.
    if (id == nullptr || id->is_null()) co_return std::nullopt;
    // The temporary made by params_of lives until the whole co_await expression ends, so call may
    // hold it by reference while a tool runs.
    auto result = co_await call(method->get_string(), params_of(*msg), deps);
    if (auto* e = std::get_if<RpcError>(&result)) co_return error_reply(*id, *e);
    co_return reply(*id, "result", std::move(std::get<Json>(result)));
}

}  // namespace velmora::lora
