// One project of the grid: its picture, name (renamed in place), canvas
// size, layer count and time of the last change, its 3D works; open,
// rename, duplicate and delete into the trash.
import { useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import { duplicate, openProject, remove, rename, thumbUrl, type Project } from "../../stores/canvas/projects";
import { otherTabsProjects } from "../../shell/window";
import { when } from "./when";
import { Works3d } from "./Works3d";

function Rename({ project, done }: { project: Project; done: () => void }) {
  const [name, setName] = useState(project.name);
  const action = useAction();
  return (
    <form
      class="project-rename"
      aria-label={t("projects.rename_of", { name: project.name })}
      onSubmit={(e) => {
        e.preventDefault();
        if (name.trim() === "" || name === project.name) {
          done();
          return;
        }
        action.run(() => rename(project.id, name), done);
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") done();
      }}
    >
      <input type="text" value={name} maxLength={80} aria-label={t("projects.name")} autoFocus onInput={(e) => setName(e.currentTarget.value)} />
      <button type="submit" disabled={action.busy}>
        {t("projects.save")}
      </button>
      <button type="button" onClick={done}>
        {t("projects.cancel")}
      </button>
      <Refusal detail={action.failed} />
    </form>
  );
}

export function ProjectCard({ project }: { project: Project }) {
  const [renaming, setRenaming] = useState(false);
  const action = useAction();
  const thumb = thumbUrl(project);
  const sized = typeof project.width === "number" && typeof project.height === "number";
  return (
    <article class="project" aria-label={project.name}>
      <button type="button" class="project-thumb" onClick={() => openProject(project.id)}>
        {thumb ? <img src={thumb} alt={t("projects.open_named", { name: project.name })} /> : <span>{t("projects.open_named", { name: project.name })}</span>}
      </button>
      {renaming ? <Rename project={project} done={() => setRenaming(false)} /> : <h2 class="project-name">{project.name}</h2>}
      <p class="project-facts">
        {sized && <span>{`${project.width} × ${project.height}`}</span>}
        {typeof project.layers === "number" && <span>{t("projects.layers", { n: project.layers })}</span>}
        <span>{t("projects.modified", { when: when(project.modified) })}</span>
        {otherTabsProjects.value.has(project.id) && <span class="badge">{t("projects.in_other_tab")}</span>}
      </p>
      <Works3d project={project} />
      <div class="project-actions">
        <button type="button" class="primary" onClick={() => openProject(project.id)}>
          {t("projects.open")}
        </button>
        <button type="button" disabled={renaming} onClick={() => setRenaming(true)}>
          {t("projects.rename")}
        </button>
        <button type="button" disabled={action.busy} onClick={() => action.run(() => duplicate(project.id))}>
          {t("projects.duplicate")}
        </button>
        <button type="button" disabled={action.busy} onClick={() => action.run(() => remove(project.id))}>
          {t("projects.delete")}
        </button>
      </div>
      <Refusal detail={action.failed} />
    </article>
  );
}
