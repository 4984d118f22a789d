// Saving a file from the page. A plain browser saves it with its own
// download: a link with `download` to the file's address (or to the bytes
// held in the page), clicked once.

/** Saves `source` (an address of this server, or bytes held in the page)
 * as a file named `name`. */
export async function download(source: string | Blob, name: string): Promise<void> {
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
