// The models screen: the download list on top while it has entries, then
// three tabs: the catalog sized to this PC, the installed models, and the
// SD 1.5 embeddings choice. Each tab loads its store when opened.
import { signal } from "@preact/signals";
import type { ComponentType } from "preact";
import type { Load } from "../../stores/shared/loadState";
import { useEffect } from "preact/hooks";
import { Loaded } from "../../components/LoadStatus";
import { Tabs, type Tab } from "../../components/Tabs";
import { t } from "../../i18n";
import * as catalog from "../../stores/models/catalog";
import * as modelIndex from "../../stores/models/modelIndex";
import { CatalogPanel } from "./CatalogPanel";
import { DownloadList } from "./DownloadList";
import { EmbeddingsPanel } from "./EmbeddingsPanel";
import { InstalledPanel } from "./InstalledPanel";
import "../../components/components.css";
import "./models.css";

type TabId = "catalog" | "installed" | "embeddings";

const PANELS: Record<TabId, { load: Load<[]>; Panel: ComponentType }> = {
  catalog: { load: catalog.catalogLoad, Panel: CatalogPanel },
  installed: { load: modelIndex.indexLoad, Panel: InstalledPanel },
  embeddings: { load: catalog.embeddingsLoad, Panel: EmbeddingsPanel },
};

// The tab stays as it was when the screen is opened again.
const current = signal<TabId>("catalog");

export default function ModelsScreen() {
  const tab = current.value;
  const { load, Panel } = PANELS[tab];
  useEffect(() => {
    void load.run();
  }, [tab]);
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
        <Loaded load={load}>{() => <Panel />}</Loaded>
      </Tabs>
    </div>
  );
}
