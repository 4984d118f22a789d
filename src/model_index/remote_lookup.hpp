// What the community model site and the public model hub know of a model
// file: by its content hash on the site, else by a cleaned form of its name
// on the hub.
#pragma once

#include "core/json.hpp"
#include "net/http_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::model_index {

struct LookupSites {
    std::string civitai;  // the site's API base, e.g. "https://civitai.com"
    std::string hub;      // the hub's base address, e.g. "https://huggingface.co"
};

// The nine-key lookup result (found, source, title, base_model, family,
// triggers, description, preview_url, recommended); never fails for the
// network or the answers: failures lead to the next step and in the end to
// the not-found result. Each request may take 20 s.
boost::asio::awaitable<JsonObject> lookup_remote_metadata(net::HttpClient& http, const LookupSites& sites,
                                                          std::string sha256, std::string filename,
                                                          std::optional<std::string> civitai_token);

// Tags removed, white space runs made one blank and trimmed, at most 500
// code points; character references stay as they are.
std::string _strip_html(std::string_view text);

}  // namespace velmora::model_index
