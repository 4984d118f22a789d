// Builders for small API prompts and the node catalogue the analysis tests
// share, plus golden-file comparison of schemas.
#pragma once

#include <gtest/gtest.h>

#include "core/json.hpp"

#include <initializer_list>

#include <string>
#include <string_view>

namespace velmora::analyze::testing {

// A link to output `slot` of node `id`.
inline Json link(std::string_view id, int slot = 0) {
    return JsonArray{Json(id), Json(slot)};
}

class PromptBuilder {
public:
    // Adds a node; a non-empty title goes into `_meta`.
    PromptBuilder& node(std::string_view id, std::string_view cls, JsonObject inputs,
                        std::string_view title = "") {
        JsonObject n{{"inputs", std::move(inputs)}, {"class_type", cls}};
        if (!title.empty()) n["_meta"] = JsonObject{{"title", title}};
        prompt_[id] = std::move(n);
        return *this;
    }
    const JsonObject& prompt() const { return prompt_; }

private:
    JsonObject prompt_;
};

// Engine node classes with their declared inputs and outputs, as the engine's
// catalogue describes them (trimmed to what analysis reads).
const JsonObject& catalogue();

// `catalogue()` with some classes removed.
JsonObject catalogue_without(std::initializer_list<std::string_view> classes);

// The schema's dump (indent 2) compared with golden/<name>.json; on a
// difference the actual text is written beside the build for inspection.
::testing::AssertionResult matches_golden(const std::string& name, const JsonObject& schema);

}  // namespace velmora::analyze::testing
