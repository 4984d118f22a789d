/*
 * Puts six files from npm packages into read-only data through assembler directives and hands them
 * out as a table of path, content type and bytes. The macro defines a start and an end symbol for
 * each file, between() turns each pair into a view, and docs_assets() returns the table. The
 * version functions return macros that must be defined when this is compiled.
 */
#include "app/docs_assets.hpp"

#include <array>

// Each file goes into the read-only data as it is, between two symbols; the
// assembler reads it, so it costs the compiler nothing. The build fetches
// the packages into VELMORA_DOCS_NPM_DIR before this file is compiled.
// clang-format off
#define VELMORA_EMBED(symbol, file)                                        \
    __asm__(".pushsection .rodata\n"                                       \
            ".balign 16\n"                                                 \
            ".global " #symbol "\n"                                        \
            #symbol ":\n"                                                  \
            ".incbin \"" VELMORA_DOCS_NPM_DIR "/node_modules/" file "\"\n" \
            ".global " #symbol "_end\n"                                    \
            #symbol "_end:\n"                                              \
            ".byte 0\n"                                                    \
            ".popsection\n");                                              \
    extern "C" const char symbol[];                                        \
    extern "C" const char symbol##_end[];
// clang-format on

VELMORA_EMBED(velmora_swagger_ui_bundle_js, "swagger-ui-dist/swagger-ui-bundle.js")
VELMORA_EMBED(velmora_swagger_ui_css, "swagger-ui-dist/swagger-ui.css")
VELMORA_EMBED(velmora_swagger_oauth2_redirect_js, "swagger-ui-dist/oauth2-redirect.js")
VELMORA_EMBED(velmora_redoc_standalone_js, "redoc/bundles/redoc.standalone.js")
VELMORA_EMBED(velmora_asyncapi_standalone_js, "@asyncapi/react-component/browser/standalone/index.js")
VELMORA_EMBED(velmora_asyncapi_css, "@asyncapi/react-component/styles/default.min.css")

namespace velmora::app {
namespace {

// The length is the distance between the two symbols, so the zero byte that the macro writes after
// the end symbol is not counted: a file of 100 bytes gives a view of 100 bytes.
std::string_view between(const char* begin, const char* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}

constexpr std::string_view JS = "text/javascript; charset=utf-8";

}  // namespace

std::span<const DocsAsset> docs_assets() {
    // Static, because the returned span points into this array and would dangle if the array ended
    // with the call. The size is written out: a seventh asset needs its own VELMORA_EMBED line,
    // its entry here and a 7, and a size larger than the list would add entries with empty paths.
    static const std::array<DocsAsset, 6> assets{{
        {"/docs/swagger-ui-bundle.js", JS,
         between(velmora_swagger_ui_bundle_js, velmora_swagger_ui_bundle_js_end)},
        {"/docs/swagger-ui.css", "text/css; charset=utf-8",
         between(velmora_swagger_ui_css, velmora_swagger_ui_css_end)},
        {"/docs/oauth2-redirect.js", JS,
         between(velmora_swagger_oauth2_redirect_js, velmora_swagger_oauth2_redirect_js_end)},
        {"/redoc/redoc.standalone.js", JS,
         between(velmora_redoc_standalone_js, velmora_redoc_standalone_js_end)},
        {"/asyncapi/asyncapi-standalone.js", JS,
         between(velmora_asyncapi_standalone_js, velmora_asyncapi_standalone_js_end)},
        {"/asyncapi/asyncapi.css", "text/css; charset=utf-8",
         between(velmora_asyncapi_css, velmora_asyncapi_css_end)},
    }};
    return assets;
}

std::string_view swagger_ui_version() {
    return VELMORA_SWAGGER_UI_VERSION;
}

std::string_view redoc_version() {
    return VELMORA_REDOC_VERSION;
}

std::string_view asyncapi_react_version() {
    return VELMORA_ASYNCAPI_REACT_VERSION;
}

}  // namespace velmora::app
