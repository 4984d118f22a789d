// Saving a file from the page. Inside the studio window the shell's bridge
// saves it into Downloads ("velmora:download" with the bytes in Base64);
// a plain browser saves it with its own download: a link with `download`
// to the file's address (or to the bytes held in the page), clicked once.
import { bytesAt } from "../api/client";
import { base64, inShell, post } from "./tab";

function browserDownload(source: string | Blob, name: string): void {
  const href = typeof source === "string" ? source : URL.createObjectURL(source);
  const link = document.createElement("a");
  link.href = href;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  // Kept a while: the browser reads the bytes after the click returns.
  if (typeof source !== "string") setTimeout(() => URL.revokeObjectURL(href), 60_000);
}

/** Saves `source` (an address of this server, or bytes held in the page)
 * as a file named `name`. Throws Refused or Unreachable when the window's
 * route cannot fetch the address. */
export async function download(source: string | Blob, name: string): Promise<void> {
  if (!inShell) {
    browserDownload(source, name);
    return;
  }
  const bytes = typeof source === "string" ? await bytesAt(source) : source;
  post({ type: "velmora:download", filename: name, dataB64: await base64(bytes) });
}
