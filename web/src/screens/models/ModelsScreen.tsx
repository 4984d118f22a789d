// The models screen: the download list on top while it has entries, then
// three tabs: the catalog sized to this PC, the installed models, and the
// SD 1.5 embeddings choice. Each tab loads its store when opened.
import { signal } from "@preact/signals";
import type { ComponentType } from "preact";
import { useEffect } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { Tabs, type Tab } from "../../components/Tabs";
import { t } from "../../i18n";
import * as catalog from "../../stores/catalog";
import * as modelIndex from "../../stores/modelIndex";
import { CatalogPanel } from "./CatalogPanel";
import { DownloadList } from "./DownloadList";
import { EmbeddingsPanel } from "./EmbeddingsPanel";
import { InstalledPanel } from "./InstalledPanel";
import "../../components/components.css";
import "./models.css";

type TabId = "catalog" | "installed" | "embeddings";

const PANELS: Record<TabId, { load: () => Promise<void>; Panel: ComponentType }> = {
  catalog: { load: catalog.load, Panel: CatalogPanel },
  installed: { load: modelIndex.load, Panel: InstalledPanel },
  embeddings: { load: catalog.loadEmbeddings, Panel: EmbeddingsPanel },
};

// The tab stays as it was when the screen is opened again.
const current = signal<TabId>("catalog");

export default function ModelsScreen() {
  const loading = useAction();
  const tab = current.value;
  const { load, Panel } = PANELS[tab];
  const reload = () => loading.run(load);
  useEffect(reload, [tab]);
  const tabs: Tab<TabId>[] = [
    { id: "catalog", label: t("models.tab_catalog") },
    { id: "installed", label: t("models.tab_installed") },
    { id: "embeddings", label: t("models.tab_embeddings") },
  ];
  return (
    <div class="models">
      <h1>{t("models.title")}</h1>
      <DownloadList />
      <Tabs label={t("models.sections")} idPrefix="models" tabs={tabs} current={tab} onSelect={(id) => (current.value = id)}>
        {loading.failed !== null && (
          <div class="section-head">
            <Refusal detail={loading.failed} />
            <button type="button" onClick={reload}>
              {t("common.retry")}
            </button>
          </div>
        )}
        <Panel />
      </Tabs>
    </div>
  );
}
