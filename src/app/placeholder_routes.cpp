#include "app/placeholder_routes.hpp"

#include "net/http_error.hpp"

#include <span>
#include <string_view>

namespace velmora::app {
namespace {

struct PlaceholderRoute {
    std::string_view method;
    std::string_view path;
    bool include_in_schema = true;
};

asio::awaitable<net::Response> not_implemented(net::Request&) {
    throw net::HttpError(501, "Not implemented yet");
    co_return net::Response();
}

void add_placeholders(net::Router& r, std::span<const PlaceholderRoute> rows) {
    for (const auto& row : rows) {
        net::RouteOptions options;
        options.include_in_schema = row.include_in_schema;
        r.add(std::string(row.method), std::string(row.path), not_implemented, std::move(options));
    }
}

constexpr PlaceholderRoute WORKFLOWS[] = {
    {"GET", "/api/workflows"}, {"GET", "/api/workflow"}, {"POST", "/api/workflows/refresh"}};

constexpr PlaceholderRoute CATALOG[] = {{"GET", "/api/catalog"},
                                        {"POST", "/api/catalog/install"},
                                        {"POST", "/api/catalog/styles"},
                                        {"POST", "/api/downloads/cancel"},
                                        {"POST", "/api/downloads/clear"},
                                        {"POST", "/api/downloads/resume-part"},
                                        {"POST", "/api/downloads/delete-part"}};

constexpr PlaceholderRoute MODEL_INDEX[] = {{"GET", "/api/model-index"},
                                            {"POST", "/api/models/check-duplicate"},
                                            {"PUT", "/api/models/upload"},
                                            {"PUT", "/api/loras/note"},
                                            {"PUT", "/api/loras/preview"},
                                            {"POST", "/api/model-index/refresh"},
                                            {"PUT", "/api/model-index/family"},
                                            {"POST", "/api/models/delete"},
                                            {"POST", "/api/models/delete-batch"},
                                            {"POST", "/api/models/move"},
                                            {"PUT", "/api/model-index/favorite-part"},
                                            {"POST", "/api/models/lookup"},
                                            {"POST", "/api/models/custom"},
                                            {"GET", "/api/loras/preview"}};

constexpr PlaceholderRoute EMBEDDINGS[] = {
    {"GET", "/api/embeddings"}, {"PUT", "/api/embeddings"}, {"POST", "/api/embeddings/install"}};

constexpr PlaceholderRoute CONTROL[] = {{"POST", "/api/control/preview"},
                                        {"POST", "/api/control/install-preprocessor"},
                                        {"POST", "/api/control/install"},
                                        {"POST", "/api/control/install-nodes"}};

constexpr PlaceholderRoute PROJECTS[] = {{"GET", "/api/projects"},
                                         {"POST", "/api/projects"},
                                         {"GET", "/api/projects/trash"},
                                         {"POST", "/api/projects/trash/{pid}/restore"},
                                         {"DELETE", "/api/projects/trash/{pid}"},
                                         {"DELETE", "/api/projects/trash"},
                                         {"PUT", "/api/projects/{pid}"},
                                         {"POST", "/api/projects/{pid}/duplicate"},
                                         {"DELETE", "/api/projects/{pid}"},
                                         {"PUT", "/api/projects/{pid}/thumb"},
                                         {"PUT", "/api/projects/{pid}/work-thumb"},
                                         {"GET", "/api/projects/{pid}/work-thumb"},
                                         {"DELETE", "/api/projects/{pid}/work3d"},
                                         {"GET", "/api/projects/{pid}/thumb"}};

constexpr PlaceholderRoute MODEL_FOLDER[] = {{"GET", "/api/models/{folder}"}};

constexpr PlaceholderRoute JOBS[] = {
    {"POST", "/api/generate"}, {"GET", "/api/jobs"}, {"POST", "/api/jobs/{job_id}/cancel"}};

constexpr PlaceholderRoute FAST[] = {{"GET", "/api/fast"},
                                     {"PUT", "/api/fast/settings"},
                                     {"POST", "/api/fast/install"},
                                     {"POST", "/api/fast/warmup"},
                                     {"POST", "/api/fast/free"},
                                     {"POST", "/api/fast/idea"},
                                     {"GET", "/api/fast/idea/{idea_id}"},
                                     {"POST", "/api/fast/idea/{idea_id}/keep"},
                                     {"POST", "/api/fast/live"}};

constexpr PlaceholderRoute MODELS3D[] = {{"GET", "/api/models3d"},
                                         {"GET", "/api/models3d/file"},
                                         {"GET", "/api/models3d/thumb"},
                                         {"GET", "/api/models3d/meta"},
                                         {"PUT", "/api/models3d/skeleton"}};

constexpr PlaceholderRoute LORA[] = {{"GET", "/api/lora"},         {"PATCH", "/api/lora"},
                                     {"POST", "/api/lora/images"}, {"DELETE", "/api/lora/images/{iid}"},
                                     {"DELETE", "/api/lora"},      {"GET", "/api/lora/images/{iid}"},
                                     {"GET", "/api/lora/models"},  {"GET", "/api/lora/local"}};

constexpr PlaceholderRoute PROMPT[] = {
    {"POST", "/api/prompt/describe"}, {"POST", "/api/prompt/assist"}, {"POST", "/api/prompt/assist/stream"}};

constexpr PlaceholderRoute LORA_MORE[] = {{"POST", "/api/lora/local/install"},
                                          {"GET", "/api/lora/agents"},
                                          {"POST", "/api/lora/agents/{aid}/{action}"},
                                          {"POST", "/api/lora/caption"},
                                          {"POST", "/api/lora/cancel"},
                                          {"GET", "/api/lora/clean"},
                                          {"POST", "/api/lora/clean/install"},
                                          {"GET", "/api/lora/edit-models"},
                                          {"POST", "/api/lora/clean"},
                                          {"GET", "/api/lora/export"}};

constexpr PlaceholderRoute MCP[] = {{"POST", "/mcp"}, {"GET", "/mcp"}, {"DELETE", "/mcp"}};

constexpr PlaceholderRoute LAUNCHER_PAGE[] = {{"GET", "/launcher", false}};

constexpr PlaceholderRoute LAUNCHER[] = {
    {"GET", "/api/launcher/state"},           {"POST", "/api/launcher/gpu-profile"},
    {"POST", "/api/launcher/server-mode"},    {"POST", "/api/launcher/open-studio"},
    {"POST", "/api/launcher/engine-restart"}, {"POST", "/api/launcher/errors/clear"},
    {"POST", "/api/launcher/ui-error"}};

}  // namespace

void placeholder_workflow_routes(net::Router& r) {
    add_placeholders(r, WORKFLOWS);
}
void placeholder_catalog_routes(net::Router& r) {
    add_placeholders(r, CATALOG);
}
void placeholder_model_index_routes(net::Router& r) {
    add_placeholders(r, MODEL_INDEX);
}
void placeholder_embedding_routes(net::Router& r) {
    add_placeholders(r, EMBEDDINGS);
}
void placeholder_control_routes(net::Router& r) {
    add_placeholders(r, CONTROL);
}
void placeholder_project_routes(net::Router& r) {
    add_placeholders(r, PROJECTS);
}
void placeholder_model_folder_route(net::Router& r) {
    add_placeholders(r, MODEL_FOLDER);
}
void placeholder_job_routes(net::Router& r) {
    add_placeholders(r, JOBS);
}
void placeholder_fast_routes(net::Router& r) {
    add_placeholders(r, FAST);
}
void placeholder_models3d_routes(net::Router& r) {
    add_placeholders(r, MODELS3D);
}
void placeholder_lora_routes(net::Router& r) {
    add_placeholders(r, LORA);
}
void placeholder_prompt_routes(net::Router& r) {
    add_placeholders(r, PROMPT);
}
void placeholder_lora_more_routes(net::Router& r) {
    add_placeholders(r, LORA_MORE);
}
void placeholder_mcp_routes(net::Router& r) {
    add_placeholders(r, MCP);
}

void placeholder_launcher_page_route(net::Router& r) {
    add_placeholders(r, LAUNCHER_PAGE);
}
void placeholder_launcher_routes(net::Router& r) {
    add_placeholders(r, LAUNCHER);
}

}  // namespace velmora::app
