// The library: the search and filters, uploads, the selection's actions,
// and the grid of thumbnails, of which only the rows on screen are in the
// page; a thumbnail opens the item view. Pictures or a link dropped
// anywhere on the screen are added to the library.
import { useEffect, useState } from "preact/hooks";
import { LoadStatus } from "../../components/LoadStatus";
import { VirtualGrid } from "../../components/VirtualGrid";
import { t } from "../../i18n";
import * as library from "../../stores/library/library";
import type { Item } from "../../stores/library/library";
import { Filters } from "./Filters";
import { ItemView } from "./ItemView";
import { SelectionBar } from "./SelectionBar";
import { pick, selects } from "./selection";
import { addLink, UploadList, UploadPanel } from "./UploadPanel";
import "./library.css";

// The narrowest thumbnail, in rem (so a 4K screen's larger type gets
// larger thumbnails), and the gap between them in pixels.
const MIN_CELL_REM = 11;
const GAP = 8;

function nameOf(item: Item): string {
  return item.prompt?.trim() || t("library.untitled");
}

// The first web address of a drop from another page, if any.
function droppedLink(data: DataTransfer): string | null {
  const lines = (data.getData("text/uri-list") || data.getData("text/plain")).split(/\r?\n/);
  return lines.map((l) => l.trim()).find((l) => /^https?:\/\//i.test(l)) ?? null;
}

// A thumbnail; one that comes into view during a fast scroll waits for
// the grid to rest before it asks for its picture.
function Tile({ item, scrolling }: { item: Item; scrolling: boolean }) {
  const chosen = library.selected.value.has(item.id);
  const [ready, setReady] = useState(!scrolling);
  useEffect(() => {
    if (!scrolling) setReady(true);
  }, [scrolling]);
  return (
    <>
      {ready && <img class="tile-thumb" src={library.thumbUrl(item.id)} alt="" decoding="async" draggable={false} />}
      {item.favorite && (
        <span class="tile-favorite" aria-hidden="true">
          ★
        </span>
      )}
      <input
        type="checkbox"
        class="tile-check"
        tabIndex={-1}
        checked={chosen}
        aria-label={t("library.select", { name: nameOf(item) })}
        onClick={(e) => {
          e.stopPropagation();
          pick(
            library.items.value.findIndex((i) => i.id === item.id),
            { shift: e.shiftKey, toggle: true },
          );
        }}
      />
    </>
  );
}

function Grid() {
  const list = library.items.value;
  if (library.firstLoad.state.value.state !== "ready") return <LoadStatus load={library.firstLoad} />;
  if (list.length === 0) return <p class="screen-note">{library.filtered.value ? t("library.none_found") : t("library.empty")}</p>;
  return (
    <>
      <VirtualGrid
        label={t("library.grid")}
        count={list.length}
        minCellRem={MIN_CELL_REM}
        gap={GAP}
        keyOf={(i) => list[i]?.id ?? String(i)}
        labelOf={(i) => {
          const item = list[i];
          return item ? nameOf(item) : "";
        }}
        selectedOf={(i) => library.selected.value.has(list[i]?.id ?? "")}
        onActivate={(i, input) => {
          const item = list[i];
          if (!item) return;
          if (selects(input)) pick(i, input);
          else void library.open(item.id);
        }}
        onToggle={(i, input) => pick(i, { ...input, toggle: true })}
        onEnd={() => void library.loadMore()}
      >
        {(i, scrolling) => {
          const item = list[i];
          return item ? <Tile item={item} scrolling={scrolling} /> : null;
        }}
      </VirtualGrid>
      <LoadStatus load={library.moreLoad} idleIsLoading={false} />
    </>
  );
}

export default function LibraryScreen() {
  const [dropping, setDropping] = useState(false);
  useEffect(() => {
    if (library.filters.value === null) void library.load();
  }, []);
  const opened = library.opened.value;
  return (
    <section
      class={dropping ? "library dropping" : "library"}
      aria-labelledby="library-title"
      onDragOver={(e) => {
        if (!e.dataTransfer) return;
        e.preventDefault();
        setDropping(true);
      }}
      onDragLeave={(e) => {
        if (e.relatedTarget === null || !e.currentTarget.contains(e.relatedTarget instanceof Node ? e.relatedTarget : null)) setDropping(false);
      }}
      onDrop={(e) => {
        e.preventDefault();
        setDropping(false);
        const data = e.dataTransfer;
        if (!data) return;
        const files = [...data.files].filter((f) => f.type.startsWith("image/") || f.type === "");
        if (files.length > 0) void library.upload(files);
        else {
          const url = droppedLink(data);
          if (url) void addLink(url);
        }
      }}
    >
      <header class="library-head">
        <h1 id="library-title">{t("library.title")}</h1>
        <Filters />
        <UploadPanel />
      </header>
      <UploadList />
      <SelectionBar />
      <Grid />
      {opened ? <ItemView item={opened} /> : <LoadStatus load={library.itemLoad} idleIsLoading={false} />}
    </section>
  );
}
