// The studio window's tab shell, when this page is one of its tabs: the
// window messages both ways. The shell is this page's parent, on this
// server's origin at /studio-shell; anywhere else (a plain browser, another
// site's frame) the page is on its own and `inShell` is false.

/** A message of the shell to its pages. */
export type ShellMessage =
  | { type: "velmora:tab-active"; active: boolean }
  | { type: "velmora:freeze" }
  | { type: "velmora:open-projects"; otherProjectIds: string[] }
  // This tab is brought forward for a project another tab asked for.
  | { type: "velmora:focused-project"; projectId: string; mode3d: boolean }
  | { type: "velmora:copy-image-result"; reqId: number; ok: boolean };

/** A message of this page to the shell. */
export type PageMessage =
  | { type: "velmora:tab-ready" }
  | { type: "velmora:title"; title: string }
  | { type: "velmora:focus-project-tab"; projectId: string; mode3d: boolean }
  // Without a project (its title then left as it is) the tab holds none.
  | { type: "velmora:tab-state"; projectId?: string; title?: string; url: string }
  | { type: "velmora:download"; filename: string; dataB64: string }
  | { type: "velmora:copy-image"; dataB64: string; reqId: number };

function findShell(): Window | null {
  if (window.parent === window) return null;
  try {
    return parent.location.origin === location.origin && parent.location.pathname === "/studio-shell" ? parent : null;
  } catch {
    return null; // another origin's page holds this one
  }
}

const shell = findShell();

/** True when this page is a tab of the studio window. */
export const inShell = shell !== null;

/** Posts `message` to the shell; nothing outside it. */
export function post(message: PageMessage): void {
  shell?.postMessage(message, location.origin);
}

function isRecord(data: unknown): data is { readonly [key: string]: unknown } {
  return typeof data === "object" && data !== null;
}

function read(data: unknown): ShellMessage | null {
  if (!isRecord(data)) return null;
  if (data.type === "velmora:freeze") return { type: data.type };
  if (data.type === "velmora:tab-active" && typeof data.active === "boolean") return { type: data.type, active: data.active };
  if (data.type === "velmora:open-projects" && Array.isArray(data.otherProjectIds))
    return { type: data.type, otherProjectIds: data.otherProjectIds.filter((id): id is string => typeof id === "string") };
  if (data.type === "velmora:focused-project" && typeof data.projectId === "string")
    return { type: data.type, projectId: data.projectId, mode3d: data.mode3d === true };
  if (data.type === "velmora:copy-image-result" && typeof data.reqId === "number") return { type: data.type, reqId: data.reqId, ok: data.ok === true };
  return null;
}

/** Calls `handler` with every message of the shell this page understands. */
export function listen(handler: (message: ShellMessage) => void): void {
  if (!shell) return;
  addEventListener("message", (e: MessageEvent<unknown>) => {
    if (e.source !== shell || e.origin !== location.origin) return;
    const message = read(e.data);
    if (message) handler(message);
  });
}

/** The bytes of `blob` in standard Base64, as the shell's bridge takes them. */
export function base64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === "string" ? reader.result : "";
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error("read"));
    reader.readAsDataURL(blob);
  });
}
