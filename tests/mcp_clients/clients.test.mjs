// The MCP endpoint through clients written elsewhere, as the agent tools
// use it: the official TypeScript SDK's client over Streamable HTTP to /mcp
// and over the stdio bridge (the executable started with --mcp-stdio, as an
// agent tool's settings start it), and the MCP Inspector's command line over
// both. Each one lists the tools, reads a picture and writes a caption, which
// GET /api/lora then shows.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { makePng } from "../browser/png.mjs";
import { startServer } from "../browser/server.mjs";

const TOOLS = ["dataset_info", "list_images", "get_image", "set_caption", "set_captions"];
const TRIGGER = "vlmr";
const exe = process.env.VELMORA_STUDIO_EXE;
const inspectorBin = join(import.meta.dirname, "node_modules", ".bin", "mcp-inspector");

let server, home, ids;
const endpoint = () => `${server.base}/mcp`;
const dataset = async () => (await fetch(`${server.base}/api/lora`)).json();

before(async () => {
  // The Inspector keeps its catalog under the home folder: one of the test's own.
  home = mkdtempSync(join(tmpdir(), "velmora-mcp-clients-"));
  server = await startServer();
  const set = await fetch(`${server.base}/api/lora`, {
    method: "PATCH",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ trigger: TRIGGER, class_word: "cat" }),
  });
  assert.equal(set.status, 200, await set.text());
  const form = new FormData();
  for (let i = 0; i < 4; i++) {
    const png = makePng({ width: 640, height: 480, rgb: [40 * i, 90, 200] });
    form.append("files", new Blob([png], { type: "image/png" }), `picture${i}.png`);
  }
  const added = await fetch(`${server.base}/api/lora/images`, { method: "POST", body: form });
  const text = await added.text();
  assert.equal(added.status, 200, text);
  ids = JSON.parse(text).images.map((p) => p.id);
});
after(async () => {
  await server?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

// The width and height a PNG or JPEG file says it has.
function pictureSize(bytes) {
  if (bytes.subarray(1, 4).toString("latin1") === "PNG") return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
  assert.equal(bytes.readUInt16BE(0), 0xffd8, "a PNG or a JPEG");
  for (let at = 2; at + 9 < bytes.length; at += 2 + bytes.readUInt16BE(at + 2)) {
    const marker = bytes[at + 1];
    // A start-of-frame marker (not DHT, JPG or DAC) holds the size.
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker))
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
  }
  throw new Error("no frame in the JPEG");
}

// What every client has to see: the five tools with their input schemas
// (and an output schema where a tool answers data), a picture scaled down
// with its caption, and a caption written that the dataset then holds with
// the trigger word in front.
async function exercise(client, id) {
  const tools = await client.listTools();
  for (const name of TOOLS) {
    const tool = tools.find((t) => t.name === name);
    assert.ok(tool, `tools/list names ${name}`);
    assert.equal(tool.inputSchema?.type, "object", `${name} has an input schema`);
  }
  for (const name of ["dataset_info", "list_images"]) assert.equal(tools.find((t) => t.name === name).outputSchema?.type, "object", `${name} has an output schema`);

  const info = await client.call("dataset_info", {});
  assert.notEqual(info.isError, true, JSON.stringify(info));
  assert.ok(JSON.stringify(info.structuredContent ?? info.content).includes(TRIGGER), "dataset_info tells the trigger word");

  const picture = await client.call("get_image", { id, max_side: 256 });
  assert.notEqual(picture.isError, true, JSON.stringify(picture));
  const image = picture.content.find((c) => c.type === "image");
  assert.ok(["image/jpeg", "image/png"].includes(image?.mimeType), "an image content");
  const size = pictureSize(Buffer.from(image.data, "base64"));
  assert.deepEqual(size, { width: 256, height: 192 }, "scaled down to max_side, in proportion");
  assert.ok(picture.content.some((c) => c.type === "text"), "the caption as text");

  const caption = `a grey cat asleep, written by ${client.name}`;
  const wrote = await client.call("set_caption", { id, caption });
  assert.notEqual(wrote.isError, true, JSON.stringify(wrote));
  const held = (await dataset()).images.find((p) => p.id === id);
  assert.ok(held.caption.startsWith(TRIGGER), `the trigger word is put in front: ${held.caption}`);
  assert.ok(held.caption.endsWith(caption), held.caption);

  const refused = await client.call("get_image", { id: "no-such-picture" });
  assert.equal(refused.isError, true, "an unknown picture is a tool error");
  assert.ok(refused.content.some((c) => c.type === "text" && c.text.length > 0), "told in words");
}

// The SDK's client over a transport.
async function sdkClient(name, transport) {
  const client = new Client({ name: "velmora-test", version: "1.0.0" });
  await client.connect(transport);
  return {
    name,
    listTools: async () => (await client.listTools()).tools,
    call: (tool, args) => client.callTool({ name: tool, arguments: args }),
    close: () => client.close(),
  };
}

// One run of the Inspector's command line; its JSON answer.
function inspect(args) {
  return new Promise((resolve, reject) => {
    const proc = spawn(inspectorBin, ["--cli", ...args], { env: { ...process.env, HOME: home }, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    proc.stdout.on("data", (d) => (out += d));
    proc.stderr.on("data", (d) => (err += d));
    proc.on("error", reject);
    proc.on("close", (code) => {
      // A tool error is an answer too (the Inspector exits non-zero for it).
      try {
        resolve(JSON.parse(out));
      } catch {
        reject(new Error(`mcp-inspector ${args.join(" ")} exited ${code}: ${err || out}`));
      }
    });
  });
}

// The Inspector's command line on a target (a URL, or a command after "--").
function inspectorClient(name, target) {
  return {
    name,
    listTools: async () => (await inspect([...target.options, "--method", "tools/list", ...target.after])).tools,
    call: (tool, args) => inspect([...target.options, "--method", "tools/call", "--tool-name", tool, "--tool-args-json", JSON.stringify(args), ...target.after]),
    close: async () => {},
  };
}

const CLIENTS = [
  { name: "the SDK over HTTP", open: () => sdkClient("the SDK over HTTP", new StreamableHTTPClientTransport(new URL(endpoint()))) },
  {
    name: "the SDK over the stdio bridge",
    open: () => sdkClient("the SDK over the stdio bridge", new StdioClientTransport({ command: exe, args: ["--mcp-stdio", endpoint()], stderr: "ignore" })),
  },
  { name: "the Inspector over HTTP", open: async () => inspectorClient("the Inspector over HTTP", { options: [endpoint(), "--transport", "http"], after: [] }) },
  {
    name: "the Inspector over the stdio bridge",
    open: async () => inspectorClient("the Inspector over the stdio bridge", { options: [], after: ["--", exe, "--mcp-stdio", endpoint()] }),
  },
];

CLIENTS.forEach(({ name, open }, n) => {
  test(`${name}: lists the tools, reads a picture and writes a caption`, async () => {
    const client = await open();
    try {
      await exercise(client, ids[n]);
    } finally {
      await client.close();
    }
  });
});

test("the server still answers, and every caption a client wrote is kept", async () => {
  const d = await dataset();
  assert.equal(d.images.filter((p) => p.caption !== "").length, CLIENTS.length);
});
