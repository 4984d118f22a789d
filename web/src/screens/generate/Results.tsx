// The results beside the form, in view at every width from 1024 px: the
// job sent last from the form while it runs (its progress and live
// preview), then its picture large with the seed it got (several as a
// grid, each with its seed, to show large); below, the
// newest pictures of the library (there again after a reload), each to
// show large, use again, reuse its seed, put in an image slot or download,
// and to drag into an image slot.
import { useEffect } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { ITEM_DRAG } from "../../components/ImageSlot";
import { JobCard } from "../../components/JobCard";
import { LoadStatus } from "../../components/LoadStatus";
import { OpenOnCanvas } from "../../components/OpenOnCanvas";
import { t } from "../../i18n";
import { paramName } from "../../i18n/params";
import { opened, reuseItem, setSeed } from "../../stores/generate/form";
import { isOpen, title } from "../../stores/generate/jobs";
import { downloadPicture, imageUrl, thumbUrl, type Item } from "../../stores/library/library";
import { showScreen } from "../../stores/shared/navigation";
import { setPictureFromLibrary } from "../../stores/generate/pictures";
import { batch, choose, followed, recent, recentLoad, shown, type BatchPicture } from "../../stores/generate/recent";

const named = (item: Item) => item.prompt || item.workflow || item.id;

// What can be done with one picture: as icons in the strip, in words under
// the large one (which also opens on the canvas).
function Actions({ item, compact }: { item: Item; compact: boolean }) {
  const action = useAction();
  const slots = opened.value?.schema.images ?? [];
  const seed = item.seed;
  // In the strip a button shows its icon and a short word, its whole name
  // in its tooltip; under the large picture, its whole name.
  const button = (key: string, icon: string, label: string, short: string, run: () => Promise<unknown>) => (
    <button
      key={key}
      type="button"
      class={compact ? "icon" : undefined}
      aria-label={compact ? label : undefined}
      title={compact ? label : undefined}
      disabled={action.busy}
      onClick={() => action.run(run)}
    >
      {compact ? (
        <>
          <span aria-hidden="true">{icon}</span> <span>{short}</span>
        </>
      ) : (
        label
      )}
    </button>
  );
  return (
    <div class="result-actions">
      {item.workflow_id && button("again", "↻", t("generate.use_again"), t("generate.use_again_short"), () => reuseItem(item))}
      {seed !== null &&
        button("seed", "#", t("generate.reuse_seed"), t("generate.reuse_seed_short"), () => {
          setSeed(seed);
          return Promise.resolve();
        })}
      {slots.map((s) => {
        const slot = paramName(s.key, s.label);
        return button(s.key, "⤵", t("generate.to_slot", { label: slot }), slot, () => setPictureFromLibrary(s, item.id));
      })}
      {button("download", "⤓", t("generate.download"), t("generate.download"), () => downloadPicture(item.id))}
      {!compact && <OpenOnCanvas itemId={item.id} />}
      <Refusal detail={action.failed} />
    </div>
  );
}

// The pictures of the job followed, each with its seed, to show large.
function Batch({ name, pictures }: { name: string; pictures: readonly BatchPicture[] }) {
  return (
    <ul class="results-batch" aria-label={t("generate.batch", { name })}>
      {pictures.map((p) => (
        <li key={p.id}>
          <button type="button" class="results-thumb" aria-label={t("generate.show_result", { name })} onClick={() => choose(p.id)}>
            <img src={thumbUrl(p.id)} alt="" />
          </button>
          {p.seed !== null && <span class="results-seed">{t("generate.seed_of", { seed: p.seed })}</span>}
        </li>
      ))}
    </ul>
  );
}

function Stage() {
  const job = followed.value;
  const item = shown.value;
  const running = job !== null && isOpen(job);
  const pictures = batch.value;
  return (
    <div class="results-stage">
      {job && (
        <section class="results-job" data-running={running || undefined} aria-label={t("generate.last_job")}>
          <JobCard job={job} compact />
          <a
            href="?view=queue"
            onClick={(e) => {
              e.preventDefault();
              showScreen("queue");
            }}
          >
            {t("generate.open_queue")}
          </a>
        </section>
      )}
      {!running && !item && pictures.length > 0 && job && <Batch name={title(job)} pictures={pictures} />}
      {!running && item && (
        <figure class="results-picture">
          <img src={imageUrl(item.id)} width={item.width} height={item.height} alt={t("generate.result_of", { name: named(item) })} />
          <figcaption>
            {item.seed !== null && <span class="results-seed">{t("generate.seed_of", { seed: item.seed })}</span>}
            <Actions item={item} compact={false} />
          </figcaption>
        </figure>
      )}
      {!job && !item && recent.value !== null && <p class="screen-note">{t("generate.no_results")}</p>}
    </div>
  );
}

function Strip() {
  const list = recent.value ?? [];
  const current = shown.value?.id;
  if (list.length === 0) return null;
  return (
    <ul class="results-strip" aria-label={t("generate.recent")}>
      {list.map((item) => (
        <li key={item.id} data-shown={item.id === current || undefined}>
          <button
            type="button"
            class="results-thumb"
            draggable
            aria-label={t("generate.show_result", { name: named(item) })}
            aria-current={item.id === current ? "true" : undefined}
            onClick={() => choose(item.id)}
            onDragStart={(e) => {
              e.dataTransfer?.setData(ITEM_DRAG, item.id);
              if (e.dataTransfer) e.dataTransfer.effectAllowed = "copy";
            }}
          >
            <img src={thumbUrl(item.id)} alt="" loading="lazy" />
          </button>
          <Actions item={item} compact />
        </li>
      ))}
    </ul>
  );
}

export function Results() {
  useEffect(() => {
    if (recent.value === null) void recentLoad.run();
  }, []);
  return (
    <section class="results" aria-label={t("generate.results")}>
      <Stage />
      <LoadStatus load={recentLoad} />
      <Strip />
    </section>
  );
}
