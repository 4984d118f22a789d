// Every refusal a route test drives is checked against its route's
// declaration: a handler that throws an HttpError its RouteDoc does not
// list fails the running test (net::declares says what counts).
#pragma once

#include "core/json.hpp"
#include "net/http_error.hpp"
#include "net/router.hpp"

#include <gtest/gtest.h>

namespace velmora::testing {

inline void fail_undeclared_refusals(net::Router& router) {
    router.on_undeclared_refusal([](const net::Route& route, const net::HttpError& e) {
        ADD_FAILURE() << route.method << " " << route.pattern.text() << " answers " << e.status() << " "
                      << dumps_compact(e.detail()) << ", which its RouteDoc does not declare";
    });
}

}  // namespace velmora::testing
