// The files of Swagger UI, ReDoc and the AsyncAPI React component that the
// documentation pages load, from the npm packages pinned in web/docs,
// embedded in the program at build time.
#pragma once

#include <span>
#include <string_view>

namespace velmora::app {

struct DocsAsset {
    std::string_view path;  // where the server serves it
    std::string_view content_type;
    std::string_view bytes;
};

std::span<const DocsAsset> docs_assets();

// The pinned package versions; the pages name them in their asset addresses,
// so a browser may keep an asset as long as it likes.
std::string_view swagger_ui_version();
std::string_view redoc_version();
std::string_view asyncapi_react_version();

}  // namespace velmora::app
