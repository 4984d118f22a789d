// A QR code of a text, drawn as the launcher draws it: black modules on
// white with a quiet zone of four modules, crisp edges, `size` pixels wide.
// The dark modules are one path ("M x y h1v1h-1z" each).
import { qrModules } from "./qr";

const QUIET = 4;

export function QrCode({ text, size = 184, label }: { text: string; size?: number; label: string }) {
  const modules = qrModules(text);
  if (!modules) return null;
  const box = modules.length + 2 * QUIET;
  let path = "";
  modules.forEach((row, r) =>
    row.forEach((dark, c) => {
      if (dark) path += `M${c + QUIET} ${r + QUIET}h1v1h-1z`;
    }),
  );
  return (
    <svg xmlns="http://www.w3.org/2000/svg" width={size} height={size} viewBox={`0 0 ${box} ${box}`} shape-rendering="crispEdges" role="img" aria-label={label}>
      <rect width={box} height={box} fill="#ffffff" />
      <path d={path} fill="#000000" />
    </svg>
  );
}
