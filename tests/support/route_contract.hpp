// Every refusal a route test drives is checked against its route's
// declaration: a handler that throws an HttpError its RouteDoc does not
// list fails the running test (net::declares says what counts).
#pragma once

#include "core/json.hpp"
#include "net/http_error.hpp"
#include "net/router.hpp"
#include "net/schema_check.hpp"

#include <gtest/gtest.h>

namespace velmora::testing {

inline void fail_undeclared_refusals(net::Router& router) {
    router.on_undeclared_refusal([](const net::Route& route, const net::HttpError& e) {
        ADD_FAILURE() << route.method << " " << route.pattern.text() << " answers " << e.status() << " "
                      << dumps_compact(e.detail()) << ", which its RouteDoc does not declare";
    });
}

// How `body`, the JSON answer of `method` `pattern`, breaks the schema its
// RouteDoc declares, one "loc: msg" per fault; empty when it keeps to it.
inline std::vector<std::string> answer_faults(const net::Router& router, std::string_view method,
                                              std::string_view pattern, const Json& body) {
    for (const auto& route : router.routes()) {
        if (route.method != method || route.pattern.text() != pattern) continue;
        if (!route.options.doc.answer) return {"no answer schema declared"};
        std::vector<std::string> out;
        for (const auto& i : net::schema_issues(*route.options.doc.answer, body, JsonArray{}))
            out.push_back(dumps_compact(i.loc) + ": " + i.msg);
        return out;
    }
    return {"no such route"};
}

}  // namespace velmora::testing
