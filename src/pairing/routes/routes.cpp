#include "pairing/routes/routes_internal.hpp"

#include "core/clock.hpp"
#include "core/py.hpp"
#include "net/http_error.hpp"
#include "net/tasks.hpp"
#include "pairing/lan_urls.hpp"
#include "pairing/routes/refusals.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace velmora::pairing {
namespace {

std::optional<std::string_view> client_host(const net::Request& req) {
    if (!req.client_host()) return std::nullopt;
    return std::string_view(*req.client_host());
}

std::optional<std::string> pair_cookie(const net::Request& req) {
    return req.cookie(COOKIE);
}

// The "code" member of the body as text: a text as it is, a whole number as
// its digits, missing as "". Anything else (and a body that is not a JSON
// object) can never match: nullopt.
std::optional<std::string> sent_code(const net::Request& req) {
    Json body;
    try {
        body = parse(req.body());
    } catch (const JsonError&) {
        return std::string();
    }
    if (!body.is_object()) return std::string();
    const auto& obj = body.get_object();
    const auto it = obj.find("code");
    if (it == obj.end()) return std::string();
    const Json& v = it->value();
    if (v.is_string()) return std::string(v.get_string());
    if (v.is_int64() || v.is_uint64()) return py_str(v);
    return std::nullopt;
}

}  // namespace

namespace detail {

RouteResult pair_status(net::Request& req, const PairingRoutesDeps& deps) {
    const auto host = client_host(req);
    const auto cookie = pair_cookie(req);
    JsonObject out;
    out["local"] = is_local(host);
    out["paired"] = deps.pairing.allowed(host, cookie);
    co_return net::Response::json(out);
}

RouteResult pair(net::Request& req, const PairingRoutesDeps& deps, CodeBudget& budget) {
    std::string key = req.client_host().value_or("");
    if (key.empty()) key = "unknown";
    const std::optional<std::string> code = sent_code(req);

    Pairing& p = deps.pairing;
    PairAttempts& attempts = p.attempts();
    // The client's own lock: its attempts are decided one at a time, and its
    // wrong code's wait keeps only this client waiting.
    const auto guard = co_await attempts.lock(key);
    if (attempts.cooling_down(key, Clock::monotonic())) throw net::HttpError(TOO_MANY_WAIT);
    // Every client's codes share one budget, so guessing from many addresses
    // is no faster than from one. Over it, the code is not looked at.
    if (!co_await budget.acquire(attempts.failures(key))) throw net::HttpError(TOO_MANY_WAIT);
    if (!code || !p.check_code(*code)) {
        budget.spend(Clock::monotonic());
        if (attempts.add_failure(key, Clock::monotonic()) >= MAX_WRONG_CODES) {
            // A new code ends this run of guesses; the token stays, so
            // devices already paired are not thrown out by a stranger.
            co_await p.renew_code_from_loop();
            attempts.start_cooldown(key, Clock::monotonic() + COOLDOWN_SECONDS);
            throw net::HttpError(TOO_MANY_CODE_RENEWED);
        }
        co_await net::sleep_for(std::chrono::duration_cast<net::Duration>(
            std::chrono::duration<double>(WRONG_CODE_DELAY_SECONDS)));
        throw net::HttpError(WRONG_CODE);
    }
    attempts.forget(key);
    JsonObject out;
    out["ok"] = true;
    net::Cookie cookie;
    cookie.name = std::string(COOKIE);
    cookie.value = p.token();
    cookie.max_age = COOKIE_MAX_AGE;
    cookie.httponly = true;
    cookie.samesite = "lax";
    co_return net::Response::json(out).set_cookie(cookie);
}

RouteResult pair_info(net::Request&, const PairingRoutesDeps& deps) {
    const auto shown = co_await net::run_blocking([&] { return lan_urls(deps.listen, deps.lan_addresses); });
    JsonArray urls;
    JsonArray addresses;
    for (const auto& entry : shown) {
        urls.emplace_back(entry.url);
        addresses.emplace_back(entry.to_json());
    }
    JsonObject out;
    out["code"] = deps.pairing.code();
    out["urls"] = std::move(urls);
    out["addresses"] = std::move(addresses);
    out["lan"] = reaches_network(deps.listen);
    co_return net::Response::json(out);
}

RouteResult pair_reset(net::Request&, const PairingRoutesDeps& deps) {
    Pairing& p = deps.pairing;
    co_await p.reset_from_loop();
    JsonObject out;
    out["code"] = p.code();
    co_return net::Response::json(out);
}

}  // namespace detail

void register_pairing_routes(net::Router& r, const PairingRoutesDeps& deps) {
    using namespace net::schema;
    const auto& d = r.hold(deps);
    const Json code =
        described(JsonObject{{"type", "string"}, {"pattern", "^[0-9]{6}$"}}, "the current pairing code");
    r.get("/api/pair/status", [&d](net::Request& req) { return detail::pair_status(req, d); },
          {.name = "pair_status",
           .summary = "Whether the client is on this PC and whether it is paired",
           .doc = {.answer = object({{"local", boolean(), true}, {"paired", boolean(), true}})}});
    // The route keeps the one budget of codes across every client.
    r.post("/api/pair",
           [&d, budget = std::make_shared<CodeBudget>(d.code_budget_interval)](net::Request& req) {
               return detail::pair(req, d, *budget);
           },
           {.name = "pair",
            .summary = "Pair this device with the code shown on the PC; sets the pairing cookie",
            .doc = {.json = object({{"code", JsonObject{{"anyOf", JsonArray{str(), integer()}}}, false,
                                     "the code shown on the PC, as text or a whole number"}}),
                    .body_required = false,
                    .answer = ok_answer(),
                    .answers = {WRONG_CODE, TOO_MANY_WAIT, TOO_MANY_CODE_RENEWED}}});
    r.get("/api/pair/info", [&d](net::Request& req) { return detail::pair_info(req, d); },
          {.name = "pair_info",
           .summary = "The pairing code and the addresses a device can open (this PC only)",
           .local_only = true,
           .doc = {.answer = object(
                       {{"code", code, true},
                        {"urls", array(str()), true, "the url of each address"},
                        {"addresses", array(object({{"url", str(), true}, {"adapter", str(), true}})), true},
                        {"lan", boolean(), true, "whether the server listens beyond this PC"}})}});
    r.post("/api/pair/reset", [&d](net::Request& req) { return detail::pair_reset(req, d); },
           {.name = "pair_reset",
            .summary = "Make a new pairing code; every paired device must pair again (this PC only)",
            .local_only = true,
            .doc = {.answer = object({{"code", code, true}})}});
}

}  // namespace velmora::pairing
