// A big library, made fast: one picture goes through the upload route (so
// its file and thumbnail are the server's own), then `count` rows are
// written straight into the running server's library.db (the store reads
// what another connection commits), each with its picture and thumbnail
// hard-linked to that upload's files. Item n (0 = newest) has the prompt
// "Picture nnnnn" plus the words `extra(n)` gives, the workflow
// "Fixture flow", seed n and params {steps: 20, n}; `favorite(n)` marks it.
import { spawnSync } from "node:child_process";
import { makePng } from "./png.mjs";

const WRITE_ROWS = String.raw`
import json, os, secrets, sqlite3, sys
spec = json.load(sys.stdin)
data = spec["data_dir"]
db = sqlite3.connect(os.path.join(data, "library.db"), timeout=30)
source = db.execute("SELECT file, created FROM items WHERE id = ?", (spec["source"],)).fetchone()
picture = os.path.join(data, "library", source[0])
thumb = os.path.join(data, "thumbs", spec["source"] + ".webp")
month = os.path.dirname(source[0])
rows = []
for n, row in enumerate(spec["rows"]):
    item_id = secrets.token_hex(6)
    file = month + "/" + item_id + ".png"
    os.link(picture, os.path.join(data, "library", file))
    os.link(thumb, os.path.join(data, "thumbs", item_id + ".webp"))
    rows.append((item_id, source[1] - 1 - n, "generation", file, 8, 8, "fixture", "Fixture flow",
                 row["prompt"], n, json.dumps({"steps": 20, "n": n}), None, None, 1 if row["favorite"] else 0))
db.executemany("INSERT INTO items VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)", rows)
db.commit()
json.dump([r[0] for r in rows], sys.stdout)
`;

// Returns the upload (the newest item) and the ids of the rows, newest first.
export async function fillLibrary(server, count, { extra = () => "", favorite = () => false } = {}) {
  const form = new FormData();
  form.append("file", new Blob([makePng({ width: 8, height: 8 })], { type: "image/png" }), "source.png");
  const answer = await fetch(`${server.base}/api/library/upload`, { method: "POST", body: form });
  if (!answer.ok) throw new Error(`upload: HTTP ${answer.status}`);
  const source = await answer.json();
  const rows = Array.from({ length: count }, (_, n) => ({
    prompt: `Picture ${String(n).padStart(5, "0")}${extra(n) ? ` ${extra(n)}` : ""}`,
    favorite: favorite(n),
  }));
  const run = spawnSync("/usr/bin/python3", ["-c", WRITE_ROWS], {
    input: JSON.stringify({ data_dir: server.dataDir, source: source.id, rows }),
    encoding: "utf8",
    maxBuffer: 16 << 20,
  });
  if (run.status !== 0) throw new Error(`writing the rows: ${run.stderr}`);
  return { source, ids: JSON.parse(run.stdout) };
}
