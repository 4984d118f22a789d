// The name of a 3D work's texture document. A project's texture documents
// sit beside its canvas document and take its project part: the first
// project's canvas is "canvas" and its works' textures are "uv~<hash>";
// another project's canvas is "canvas~<id>" and its textures are
// "uv~<id>~<hash>". <hash> is fnv1a36 of the whole work key, "#<n>"
// included, as the server forms it when it copies a project.
import { fnv1a36 } from "./fnv1a";

/** The texture document of `work` in the project whose canvas document is `canvasDoc`. */
export function textureDocName(canvasDoc: string, work: string): string {
  const hash = fnv1a36(work);
  const id = canvasDoc.startsWith("canvas~") ? canvasDoc.slice("canvas~".length) : "";
  return id === "" ? `uv~${hash}` : `uv~${id}~${hash}`;
}
