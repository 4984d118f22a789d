// Internal to the generate route: what taking the request apart hands to
// the building of the runs.
#pragma once

#include "catalog/edit_mode.hpp"
#include "catalog/records.hpp"
#include "jobs/routes/generate.hpp"
#include "workflows/registry/registry.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velmora::jobs::detail {

struct Prepared {
    JsonObject payload;
    workflows::WorkflowPtr wf;
    const catalog::Preset* preset = nullptr;
    bool edit_mode = false;
    JsonObject uploaded;                      // slot key -> engine input name
    std::optional<std::int64_t> canvas_px;    // largest slot picture, in pixels
    std::optional<std::string> gen_mask;      // the first non-empty mask, as sent
    JsonArray effective_units;                // shallow copies of the control units
    std::map<std::size_t, std::string> control_raw;  // unit index -> composed PNG
    JsonObject control_images;                // unit index (text) -> engine input name
    workflows::Installed control_installed;
    std::optional<catalog::NodeTypes> node_types;
    bool has_krea_steer = false;
    int count = 1;
    JsonObject values;
};

// The payload value of `key`, or null when it is missing or false.
const Json* payload_value(const JsonObject& payload, std::string_view key);

asio::awaitable<Prepared> prepare(net::Request& req, const JobRoutesDeps& deps);
asio::awaitable<net::Response> submit_runs(Prepared in, const JobRoutesDeps& deps);

}  // namespace velmora::jobs::detail
