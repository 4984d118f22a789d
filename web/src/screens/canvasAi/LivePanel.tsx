// The live brush: while it is on, each stroke is sent with the canvas and
// the fast-mode prompt, and the answer is drawn in place over the layers;
// its strength and seed, the engine's time of the last frame, and a frame
// a newer one superseded.
import { Refusal } from "../../components/action";
import { t } from "../../i18n";
import { formatNumber } from "../../i18n/format";
import "../../stores/canvas/canvasLive";
import { liveBusy, liveMs, liveOn, liveParams, liveRefusal, superseded } from "../../stores/canvas/fast";

export function LivePanel() {
  const p = liveParams.value;
  const set = (change: Partial<typeof p>) => (liveParams.value = { ...liveParams.value, ...change });
  return (
    <section class="fast-live" aria-labelledby="fast-live-title">
      <h3 id="fast-live-title">{t("fast.live")}</h3>
      <label class="toggle">
        <input type="checkbox" checked={liveOn.value} onChange={(e) => (liveOn.value = e.currentTarget.checked)} />
        {t("fast.live_on")}
      </label>
      <div class="fast-row">
        <label>
          {t("fast.strength")}
          <input type="range" min={0.05} max={1} step={0.05} value={p.strength} onInput={(e) => set({ strength: Number(e.currentTarget.value) })} />
          <output>{formatNumber(p.strength, 2)}</output>
        </label>
        <label>
          {t("fast.seed")}
          <input type="number" min={1} step={1} value={p.seed} onInput={(e) => set({ seed: Math.max(1, Math.round(Number(e.currentTarget.value) || 1)) })} />
        </label>
      </div>
      <p role="status" class="fast-live-state">
        {liveBusy.value
          ? t("fast.live_sending")
          : superseded.value
            ? t("fast.live_superseded")
            : liveMs.value !== null
              ? t("fast.live_ms", { ms: liveMs.value })
              : ""}
      </p>
      <Refusal detail={liveRefusal.value} />
    </section>
  );
}
