// The page's texts in English, key for key as ru.ts (TypeScript refuses a
// missing or an extra key). Same sections as ru.ts.
import type { TextKey } from "./ru";

export const en: Record<TextKey, string> = {
  // --- common ---
  "common.app": "Velmora Studio",
  "common.loading": "Loading…",
  "common.unreachable": "No connection to the Velmora server: the page reconnects by itself when it answers again",
  "common.reconnecting": "Connection to the server lost — reconnecting…",
  "common.refused": "The server refused the request (HTTP {status})",
  "common.retry": "Retry",
  "common.screen_failed": "The screen could not be loaded",

  // --- navigation ---
  "nav.label": "Studio sections",
  "nav.generate": "Generate",
  "nav.queue": "Queue",
  "nav.library": "Library",
  "nav.models": "Models",
  "nav.settings": "Settings",

  // --- status strip ---
  "status.label": "Studio status",
  "status.engine": "Engine",
  "status.ready": "Ready",
  "status.queue": "Queue · {n}",
  "status.starting": "Starting",
  "status.installing": "Installing",
  "status.restarting": "Restarting engine",
  "status.stopped": "Stopped",
  "status.error": "Error",
  "status.offline": "No connection to generation engine",
  "status.offline_hint": "Start the engine yourself and give its address in the settings",
  "status.not_installed": "The engine is not installed",
  "status.not_installed_hint": "Turn on the managed engine in the settings: the studio installs and starts it itself",
  "status.start": "Start engine",
  "status.restart": "Restart engine",
  "status.jobs": "Jobs · {n}",
  "status.download": "Downloading models · {percent}%",

  // --- generate ---
  "generate.title": "Generate",

  // --- queue ---
  "queue.title": "Queue",

  // --- library ---
  "library.title": "Library",

  // --- models ---
  "models.title": "Models",

  // --- settings ---
  "settings.title": "Settings",

  // --- pairing ---
  "pairing.title": "Pair this device",
};
