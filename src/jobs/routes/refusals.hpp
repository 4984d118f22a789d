// The refusals of the workflow, generate and job routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::jobs {

// Also fast mode's, whose runs are generate requests.
VELMORA_REFUSAL(INVALID_PAYLOAD, 400, "Invalid payload");

// Answers a WorkflowMissing from the registry in get_workflow.
VELMORA_REFUSAL(WORKFLOW_NOT_FOUND, 404, "Workflow not found");
// get_workflow fills in the reason from the text of the registry's WorkflowInvalid exception.
VELMORA_REFUSAL(
    WORKFLOW_INVALID, 422,
    "<the registry's reason, e.g. \"Not a ComfyUI workflow\" or \"Cannot convert workflow: \" and why>");
// Raised by cancel_job when the job manager returns no job for the id.
VELMORA_REFUSAL(JOB_NOT_FOUND, 404, "Job not found");

// Documented for the generate route, whereas GET /api/workflow documents WORKFLOW_NOT_FOUND and
// WORKFLOW_INVALID as separate answers.
VELMORA_REFUSAL(
    WORKFLOW_UNAVAILABLE, 404,
    "Workflow unavailable: <the registry's reason; none for a request that names no workflow: without the "
    "\"payload\" part, or with a JSON body in place of the form>");
VELMORA_REFUSAL(MISSING_NODES, 422, "Missing custom nodes: <the node classes the engine lacks>");
// The additional argument describes the form part that belongs to the slot.
VELMORA_REFUSAL(SLOT_WITHOUT_IMAGE, 422, "\u201c<slot label>\u201d needs an image from the canvas",
                "the slot's form part (its key, e.g. \"image:4\")");
VELMORA_REFUSAL(CONTROLNET_DOWNLOAD_FAILED, 400,
                "Не удалось скачать модель ControlNet: <the download's error>");
VELMORA_REFUSAL(MOSS_DOWNLOAD_FAILED, 400, "Не удалось скачать MOSS Edit LoRA: <the download's error>");

}  // namespace velmora::jobs
