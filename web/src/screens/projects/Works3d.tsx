// A project's 3D works under its card, newest first: each with its picture
// (rendered from its camera by the 3D view), opened into the 3D mode, or
// deleted after asking; the list follows "project-3d".
import { useState } from "preact/hooks";
import { Confirmed } from "../../components/Confirmed";
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import { deleteWork, openProject, workThumbUrl, type Project } from "../../stores/canvas/projects";

function Picture({ src }: { src: string }) {
  const [missing, setMissing] = useState(false);
  return missing ? <span class="work3d-none" aria-hidden="true" /> : <img src={src} alt="" onError={() => setMissing(true)} />;
}

export function Works3d({ project }: { project: Project }) {
  const action = useAction();
  if (project.works3d.length === 0) return null;
  return (
    <>
      <ul class="works3d" aria-label={t("view3d.works", { name: project.name })}>
        {project.works3d.map((w) => (
          <li key={w.key} class="work3d">
            <button type="button" class="work3d-open" aria-label={t("view3d.open_work", { name: w.key })} onClick={() => openProject(project.id, true, w.key)}>
              <Picture src={workThumbUrl(project.id, w)} />
            </button>
            <Confirmed
              label={t("view3d.delete")}
              name={t("view3d.delete_work", { name: w.key })}
              question={t("view3d.delete_work_ask", { name: w.key })}
              yes={t("view3d.delete")}
              busy={action.busy}
              onYes={() => action.run(() => deleteWork(project.id, w.key))}
            />
          </li>
        ))}
      </ul>
      <Refusal detail={action.failed} />
    </>
  );
}
