// The AI agent tools of this PC: each with whether it is installed and
// connected, where its settings lie, and connect or disconnect; after a
// change, the tool's own restart hint. A device elsewhere is told that the
// tools are connected on this PC only.
import { useEffect } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { LoadStatus } from "../../components/LoadStatus";
import { t } from "../../i18n";
import * as agents from "../../stores/lora/agents";

function AgentRow({ agent }: { agent: agents.Agent }) {
  const action = useAction();
  const next: agents.AgentAction = agent.connected ? "disconnect" : "connect";
  const titleId = `lora-agent-${agent.id}`;
  return (
    <li class="ds-agent" aria-labelledby={titleId}>
      <div class="ds-agent-head">
        <h3 id={titleId}>{agent.label}</h3>
        <span class="ds-agent-state" data-connected={agent.connected}>
          {agent.connected ? t("lora.agent_connected") : t("lora.agent_not_connected")}
        </span>
        {!agent.installed && <span class="ds-agent-missing">{t("lora.agent_not_installed")}</span>}
      </div>
      <p class="ds-agent-where">
        {t("lora.agent_where")} <span class="ds-path">{agent.where}</span>
      </p>
      {agent.connected && <p class="ds-hint">{agent.restart}</p>}
      <button
        type="button"
        class={agent.connected ? undefined : "primary"}
        disabled={action.busy}
        aria-label={t(agent.connected ? "lora.agent_disconnect_one" : "lora.agent_connect_one", { name: agent.label })}
        onClick={() => action.run(() => agents.act(agent.id, next))}
      >
        {t(agent.connected ? "lora.agent_disconnect" : "lora.agent_connect")}
      </button>
      <Refusal detail={action.failed} />
    </li>
  );
}

export function AgentsPanel() {
  useEffect(() => {
    void agents.listingLoad.run();
  }, []);
  const list = agents.listing.value;
  return (
    <section class="ds-section" aria-labelledby="lora-agents">
      <h2 id="lora-agents">{t("lora.agents")}</h2>
      {list === null ? (
        <LoadStatus load={agents.listingLoad} />
      ) : !list.local ? (
        <p class="ds-hint">{t("lora.agents_elsewhere")}</p>
      ) : (
        <>
          <p class="ds-hint">{t("lora.agents_hint")}</p>
          <ul class="ds-agents">
            {list.agents.map((a) => (
              <AgentRow key={a.id} agent={a} />
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
