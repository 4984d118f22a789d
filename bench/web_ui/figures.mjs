// What the web UI's figure scripts share: their command line, which names
// the built server and the stand-in engine for the browser tests' helpers,
// and how they tell times.

// The server and stand-in engine named on the command line of
// bench/web_ui/`script`, set where the browser tests' helpers look for
// them; gives the server's path. A script that talks to the event channel
// itself (`websocket`) needs Node.js 22, or 20 with the WebSocket flag.
export function studioFromArgs(script, { websocket = false } = {}) {
  const [exe, standin] = process.argv.slice(2);
  if (!exe || !standin || (websocket && typeof WebSocket !== "function")) {
    console.error(`usage: node ${websocket ? "--experimental-websocket " : ""}bench/web_ui/${script} <VelmoraStudio> <engine_standin>`);
    process.exit(2);
  }
  process.env.VELMORA_STUDIO_EXE = exe;
  process.env.VELMORA_ENGINE_STANDIN = standin;
  return exe;
}

// The `p` quantile of `xs` (0.5 the median), and times in ms told as the
// median with their range.
export const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
export const median = (xs) => pct(xs, 0.5);
export const ms = (xs) => `median ${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)} to ${Math.max(...xs).toFixed(0)})`;
