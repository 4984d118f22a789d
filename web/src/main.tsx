// The app: the shell (navigation, status strip, connection notice laid
// over the page, so it moves nothing) and the screens, each loaded when
// first opened; a project's canvas fills the window below the strip. The screen comes from the URL's
// ?view= (the navigation store); a device that is not paired gets the
// pairing screen.
import { computed } from "@preact/signals";
import { render, type ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";
import { unpaired, unreachable } from "./api/client";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { connect, dropped } from "./events/connection";
import { lang, t, type TextKey } from "./i18n";
import { StatusStrip } from "./screens/status/StatusStrip";
import { joinShell } from "./shell/window";
import { mode3d, project, showProject, showScreen, view } from "./stores/shared/navigation";
import * as status from "./stores/shared/status";
import "./styles/theme.css";
import "./styles/base.css";
import "./styles/shell.css";

type ScreenModule = { default: ComponentType };
type Loader = () => Promise<ScreenModule>;

const SCREENS = {
  projects: { title: "nav.projects", load: () => import("./screens/projects/ProjectsScreen") },
  generate: { title: "nav.generate", load: () => import("./screens/generate/GenerateScreen") },
  queue: { title: "nav.queue", load: () => import("./screens/queue/QueueScreen") },
  library: { title: "nav.library", load: () => import("./screens/library/LibraryScreen") },
  models: { title: "nav.models", load: () => import("./screens/models/ModelsScreen") },
  lora: { title: "nav.lora", load: () => import("./screens/lora/LoraScreen") },
  settings: { title: "nav.settings", load: () => import("./screens/settings/SettingsScreen") },
} satisfies Record<string, { title: TextKey; load: Loader }>;
type ScreenName = keyof typeof SCREENS;
const loadPairing: Loader = () => import("./screens/pairing/PairingScreen");
// ?project=<id> opens that project's canvas, whatever the view says, or
// with &mode=3d its 3D view (a chunk of its own, with three.js).
const loadCanvas: Loader = () => import("./screens/canvas/CanvasScreen");
const load3d: Loader = () => import("./screens/view3d/View3dScreen");

function isScreen(name: string): name is ScreenName {
  return Object.hasOwn(SCREENS, name);
}

const current = computed<ScreenName>(() => (isScreen(view.value) ? view.value : "projects"));

// Each screen's module, once loaded.
const loaded = new Map<Loader, ComponentType>();

function Lazy({ load }: { load: Loader }) {
  const [Screen, setScreen] = useState<ComponentType | null>(() => loaded.get(load) ?? null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (Screen) return;
    let live = true;
    load().then(
      (m) => {
        loaded.set(load, m.default);
        if (live) setScreen(() => m.default);
      },
      () => {
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [load]);
  if (Screen) return <Screen />;
  return <p class="screen-note">{failed ? t("common.screen_failed") : t("common.loading")}</p>;
}

// The sections; on a narrow window (a tablet upright) they fold into a
// menu behind one button, which a choice or a tap elsewhere closes.
function Navigation() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => {
      if (!(e.target instanceof Element && e.target.closest(".nav"))) setOpen(false);
    };
    addEventListener("pointerdown", outside);
    return () => removeEventListener("pointerdown", outside);
  }, [open]);
  return (
    <nav class="nav" aria-label={t("nav.label")} data-open={open ? "" : undefined}>
      <span class="nav-brand">{t("common.app")}</span>
      <button type="button" class="nav-menu" aria-expanded={open} aria-controls="nav-sections" onClick={() => setOpen(!open)}>
        {t("nav.menu")}
      </button>
      <ul id="nav-sections">
        {Object.entries(SCREENS).map(([name, s]) => (
          <li key={name}>
            <a
              href={`?view=${name}`}
              aria-current={current.value === name && project.value === null ? "page" : undefined}
              onClick={(e) => {
                if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
                e.preventDefault();
                setOpen(false);
                if (name !== current.value || project.value !== null) showScreen(name);
              }}
            >
              {t(s.title)}
            </a>
          </li>
        ))}
      </ul>
    </nav>
  );
}

/** A project's two modes, its canvas and its 3D view. */
function ProjectModes({ pid }: { pid: string }) {
  const modes = [
    { in3d: false, label: t("view3d.mode_canvas") },
    { in3d: true, label: t("view3d.mode_3d") },
  ];
  return (
    <div class="project-modes" role="group" aria-label={t("view3d.modes")}>
      {modes.map((m) => (
        <button key={m.label} type="button" aria-pressed={mode3d.value === m.in3d} onClick={() => showProject(pid, m.in3d)}>
          {m.label}
        </button>
      ))}
    </div>
  );
}

function ConnectionNotice() {
  if (unreachable.value)
    return (
      <p class="notice" role="alert">
        {t("common.unreachable")}
      </p>
    );
  if (dropped.value)
    return (
      <p class="notice" role="alert">
        {t("common.reconnecting")}
      </p>
    );
  return null;
}

function App() {
  if (unpaired.value) {
    return (
      <main class="screen">
        <ConnectionNotice />
        <Lazy load={loadPairing} />
      </main>
    );
  }
  const name = current.value;
  return (
    <div class={project.value !== null ? "shell shell-fill" : "shell"}>
      <Navigation />
      <StatusStrip />
      <ConnectionNotice />
      <main class="screen">
        {project.value !== null ? (
          <>
            <ProjectModes pid={project.value} />
            <Lazy key={`project:${project.value}:${mode3d.value ? "3d" : "canvas"}`} load={mode3d.value ? load3d : loadCanvas} />
          </>
        ) : (
          <Lazy key={name} load={SCREENS[name].load} />
        )}
      </main>
    </div>
  );
}

document.documentElement.lang = lang;
const root = document.getElementById("app");
if (root) {
  root.textContent = "";
  render(
    <ErrorBoundary>
      <App />
    </ErrorBoundary>,
    root,
  );
}
connect();
joinShell(computed(() => t(project.value !== null ? (mode3d.value ? "view3d.title" : "canvas.title") : SCREENS[current.value].title)));
// A refusal here is a 401 (then the pairing screen shows) or an
// unreachable server (then the notice shows); "hello" brings the status too.
void status.statusLoad.run();
