// Helpers the value-application tests share: graphs and records written as
// JSON text, and comparison of results as exact dump text.
#pragma once

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "workflows/apply/apply.hpp"

#include <string>
#include <string_view>

namespace velmora::apply::testing {

inline JsonObject obj(std::string_view json) {
    return parse(json).as_object();
}

inline std::string pretty(const Json& v) {
    DumpOptions opts;
    opts.indent = 2;
    return dumps(v, opts);
}

// `actual` written as dumps writes it equals `expected` parsed and written
// the same way: key order, value types (1 against 1.0) and texts all count.
inline ::testing::AssertionResult same_json(const Json& actual, std::string_view expected) {
    const std::string want = pretty(parse(expected));
    const std::string got = pretty(actual);
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n--- expected\n" << want << "\n--- actual\n" << got;
}

}  // namespace velmora::apply::testing
