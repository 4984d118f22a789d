/*
 * Connects the HTTP paths to the workflow registry, the job manager and the two generation stages.
 * Each register function moves its deps into one shared constant object, which its handlers
 * capture and hand to the coroutines by reference. Refusals leave the handlers as net::HttpError,
 * and answers go out as JSON. Generating runs prepare first and passes its result on to
 * submit_runs.
 */
#include "jobs/routes.hpp"

#include "comfy/client/client.hpp"
#include "jobs/generate_prepared.hpp"
#include "jobs/job_manager.hpp"
#include "net/http_error.hpp"
#include "net/validate.hpp"
#include "workflows/registry/registry.hpp"

#include <memory>

namespace velmora::jobs {

namespace {

using Deps = std::shared_ptr<const GenerateDeps>;

asio::awaitable<net::Response> list_workflows(const GenerateDeps& d) {
    JsonArray list = co_await d.workflows.list();
    co_return net::Response::json(JsonObject{{"workflows", std::move(list)}});
}

asio::awaitable<net::Response> get_workflow(net::Request& req, const GenerateDeps& d) {
    net::Validator v(req);
    const std::string id = v.require_query("id");
    v.check();
    // Asked before the lookup, so that an offline engine is reported as 503 and not as a missing
    // workflow.
    if (!d.comfy.online()) throw net::HttpError(503, "Движок генерации недоступен");
    workflows::WorkflowPtr wf;
    try {
        wf = co_await d.workflows.get(id);
    } catch (const workflows::WorkflowMissing&) {
        throw net::HttpError(404, "Workflow not found");
    } catch (const workflows::WorkflowInvalid& e) {
        // Unlike an unknown id, an invalid workflow answers 422 and passes on the registry's
        // reason.
        throw net::HttpError(422, e.what());
    }
    co_return net::Response::json(wf->detail());
}

asio::awaitable<net::Response> refresh_workflows(const GenerateDeps& d) {
    // The order matters: the registry is invalidated first, then the engine's data and the index
    // are renewed, and the list is taken last so that it reflects them. With the engine offline
    // the middle part is skipped and the list is still asked for.
    d.workflows.invalidate();
    if (d.comfy.online()) {
        co_await d.comfy.object_info(true);
        co_await d.refresh_index();
    }
    JsonArray list = co_await d.workflows.list();
    co_return net::Response::json(JsonObject{{"workflows", std::move(list)}});
}

asio::awaitable<net::Response> list_jobs(const GenerateDeps& d) {
    co_return net::Response::json(JsonObject{{"jobs", d.jobs.list()}});
}

net::RouteOptions named(const char* name) {
    net::RouteOptions o;
    o.name = name;
    return o;
}

asio::awaitable<net::Response> cancel_job(net::Request& req, const GenerateDeps& d) {
    // Null means an unknown id. Errors of the engine requests inside cancel are not caught here,
    // so they reach the router instead of a job answer.
    const auto job = co_await d.jobs.cancel(req.path_param("job_id"));
    if (!job) throw net::HttpError(404, "Job not found");
    co_return net::Response::json(job->public_());
}

}  // namespace

asio::awaitable<net::Response> generate(net::Request& req, const GenerateDeps& deps) {
    // A refusal in this stage comes before any job exists.
    detail::Prepared prepared = co_await detail::prepare(req, deps);
    net::Response answer = co_await detail::submit_runs(std::move(prepared), deps);
    co_return answer;
}

void register_workflow_routes(net::Router& router, GenerateDeps deps) {
    // The coroutines hold only a reference to the deps; the handlers stored in the router keep the
    // object alive while requests run.
    const Deps d = std::make_shared<const GenerateDeps>(std::move(deps));
    router.get("/api/workflows", [d](net::Request&) { return list_workflows(*d); }, named("list_workflows"));
    router.get("/api/workflow", [d](net::Request& r) { return get_workflow(r, *d); }, named("get_workflow"));
    router.post("/api/workflows/refresh", [d](net::Request&) { return refresh_workflows(*d); },
                named("refresh_workflows"));
}

void register_job_routes(net::Router& router, GenerateDeps deps) {
    const Deps d = std::make_shared<const GenerateDeps>(std::move(deps));
    net::RouteOptions gen = named("generate");
    // Only this route sets its own body limit and body mode, since its form carries pictures and
    // masks.
    gen.max_body = MAX_GENERATE_BODY;
    gen.body = net::BodyMode::file;
    router.post("/api/generate", [d](net::Request& r) { return generate(r, *d); }, gen);
    router.get("/api/jobs", [d](net::Request&) { return list_jobs(*d); }, named("list_jobs"));
    router.post("/api/jobs/{job_id}/cancel", [d](net::Request& r) { return cancel_job(r, *d); }, named("cancel_job"));
}

}  // namespace velmora::jobs
