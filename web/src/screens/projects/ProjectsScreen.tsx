// The start screen: a new project, the projects newest first, and the trash.
import { useEffect } from "preact/hooks";
import { Loaded } from "../../components/LoadStatus";
import { t } from "../../i18n";
import { projects, projectsLoad, trashLoad } from "../../stores/canvas/projects";
import { NewProject } from "./NewProject";
import { ProjectCard } from "./ProjectCard";
import { Trash } from "./Trash";
import "./projects.css";

export default function ProjectsScreen() {
  useEffect(() => {
    void projectsLoad.run();
    void trashLoad.run();
  }, []);
  return (
    <div class="projects">
      <h1>{t("projects.title")}</h1>
      <NewProject />
      <Loaded load={projectsLoad}>
        {() => (
          <ul class="projects-grid" aria-label={t("projects.list")}>
            {(projects.value ?? []).map((p) => (
              <li key={p.id}>
                <ProjectCard project={p} />
              </li>
            ))}
          </ul>
        )}
      </Loaded>
      <Trash />
    </div>
  );
}
