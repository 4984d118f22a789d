// The event channel's description as the application serves it at
// /asyncapi.json, made once per test binary, for checking the events the
// suites read from /api/ws (support/schema_check.hpp).
#pragma once

#include "app_router.hpp"

#include "core/json.hpp"

namespace velmora::test {

inline const Json& event_document() {
    static const Json document = [] {
        app::test::AppRouter app;
        return parse(app.call("GET", "/asyncapi.json").body);
    }();
    return document;
}

}  // namespace velmora::test
