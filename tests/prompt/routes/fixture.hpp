// The prompt routes on the fixture's server, with the services it holds.
#pragma once

#include "prompt/fixture.hpp"
#include "prompt/routes/routes.hpp"
#include "support/route_contract.hpp"

namespace velmora::prompt::test {

class PromptRoutesTest : public PromptTest {
protected:
    explicit PromptRoutesTest(standin::Script script = text_script(), RunLimits run_limits = {})
        : PromptTest(std::move(script), run_limits) {
        // The server frame answers engine errors 502 with their message.
        router.on_exception<comfy::ComfyError>([](const net::Request&, const comfy::ComfyError& e) {
            return net::Response::json(JsonObject{{"detail", e.message()}}, 502);
        });
        register_prompt_routes(router, deps());
        velmora::testing::fail_undeclared_refusals(router);
    }
};

}  // namespace velmora::prompt::test
