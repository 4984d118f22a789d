// The web UI's build: JSX through esbuild (no plugin), the page into dist/.
// `npm run dev` serves it with the API, the event channel and the
// descriptions proxied to a running server on VELMORA_PORT (default 7777).
import { defineConfig } from "vite";

const server = `http://127.0.0.1:${process.env.VELMORA_PORT ?? "7777"}`;

export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: { outDir: "dist", emptyOutDir: true, target: "es2022" },
  // The tile codec's worker is a module, so that it loads its gzip fallback
  // only where the browser lacks CompressionStream.
  worker: { format: "es" },
  server: {
    proxy: {
      "/api": { target: server, ws: true },
      "/openapi.json": server,
      "/asyncapi.json": server,
    },
  },
});
