// The start screen: a new project, the projects newest first, and the trash.
import { useEffect } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import { load, loadTrash, projects } from "../../stores/projects";
import { NewProject } from "./NewProject";
import { ProjectCard } from "./ProjectCard";
import { Trash } from "./Trash";
import "./projects.css";

export default function ProjectsScreen() {
  const loading = useAction();
  const reload = () => loading.run(() => Promise.all([load(), loadTrash()]));
  useEffect(reload, []);
  const list = projects.value;
  return (
    <div class="projects">
      <h1>{t("projects.title")}</h1>
      <NewProject />
      {loading.failed ? (
        <div class="load-failed">
          <Refusal detail={loading.failed} />
          <button type="button" onClick={reload}>
            {t("common.retry")}
          </button>
        </div>
      ) : list === null ? (
        <p class="screen-note">{t("common.loading")}</p>
      ) : (
        <ul class="projects-grid" aria-label={t("projects.list")}>
          {list.map((p) => (
            <li key={p.id}>
              <ProjectCard project={p} />
            </li>
          ))}
        </ul>
      )}
      <Trash />
    </div>
  );
}
