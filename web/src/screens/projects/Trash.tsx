// The trash: each deleted project with the days it has left, to restore or
// delete for ever, and emptying the whole trash; the last two ask first.
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import { Loaded } from "../../components/LoadStatus";
import { emptyTrash, purge, restore, thumbUrl, trash, trashLoad, type TrashEntry } from "../../stores/canvas/projects";
import { Confirmed } from "../../components/Confirmed";
import { when } from "./when";

function Entry({ entry }: { entry: TrashEntry }) {
  const action = useAction();
  const thumb = thumbUrl(entry);
  return (
    <li class="trash-entry" aria-label={entry.name}>
      {thumb ? <img src={thumb} alt="" /> : <span class="trash-thumb" aria-hidden="true" />}
      <span class="trash-name">{entry.name}</span>
      <span class="trash-facts">
        {t("projects.deleted", { when: when(entry.deleted_at) })} · {t("projects.days_left", { n: entry.days_left })}
      </span>
      <button type="button" disabled={action.busy} onClick={() => action.run(() => restore(entry.id))}>
        {t("projects.restore")}
      </button>
      <Confirmed
        label={t("projects.purge")}
        question={t("projects.purge_question", { name: entry.name })}
        yes={t("projects.purge")}
        busy={action.busy}
        onYes={() => action.run(() => purge(entry.id))}
      />
      <Refusal detail={action.failed} />
    </li>
  );
}

export function Trash() {
  const action = useAction();
  const list = trash.value ?? [];
  return (
    <section class="trash" aria-labelledby="trash-title">
      <h2 id="trash-title">{t("projects.trash")}</h2>
      <Loaded load={trashLoad}>
        {() =>
          list.length === 0 ? (
            <p class="screen-note">{t("projects.trash_empty")}</p>
          ) : (
            <>
              <p class="screen-note">{t("projects.trash_note")}</p>
              <ul class="trash-list" aria-labelledby="trash-title">
                {list.map((e) => (
                  <Entry key={e.id} entry={e} />
                ))}
              </ul>
              <Confirmed
                label={t("projects.empty_trash")}
                question={t("projects.empty_question", { n: list.length })}
                yes={t("projects.empty_trash")}
                busy={action.busy}
                onYes={() => action.run(emptyTrash)}
              />
            </>
          )
        }
      </Loaded>
      <Refusal detail={action.failed} />
    </section>
  );
}
