// The page's one event connection to /api/ws. Stores follow events with
// on(type, handler); every store takes its state afresh from "hello",
// which the server sends first on each (re)connect. After a drop the
// connection comes back with back-off: 0.5 s, doubling to 8 s, from 0.5 s
// again once a connection has greeted.
import { signal } from "@preact/signals";
import type { ClientMessage, ServerEvent, ServerEventMap } from "../api/events";
import { unpaired, unreachable } from "../api/client";

export type EventType = keyof ServerEventMap;
export type Handler<K extends EventType> = (event: ServerEventMap[K]) => void;

/** True from "hello" until the connection drops. */
export const connected = signal(false);
/** True when a connection that had greeted dropped, until the next "hello". */
export const dropped = signal(false);

// The server closes a client that is neither on this PC nor paired with 4401.
const NOT_PAIRED = 4401;
const FIRST_DELAY_MS = 500;
const MAX_DELAY_MS = 8000;

const handlers = new Map<string, Set<(event: ServerEvent) => void>>();
let socket: WebSocket | null = null;
let delay = FIRST_DELAY_MS;
let retry: ReturnType<typeof setTimeout> | null = null;

function isType<K extends EventType>(event: ServerEvent, type: K): event is ServerEventMap[K] {
  return event.type === type;
}

// The channel's messages are the server's contract (events.d.ts, checked
// against the built server); a frame that is no known event is ignored.
function isServerEvent(message: unknown): message is ServerEvent {
  return typeof message === "object" && message !== null && "type" in message && typeof message.type === "string" && handlers.has(message.type);
}

/** Calls `handler` with every event of `type`; the answer unsubscribes. */
export function on<K extends EventType>(type: K, handler: Handler<K>): () => void {
  const wrapped = (event: ServerEvent) => {
    if (isType(event, type)) handler(event);
  };
  let set = handlers.get(type);
  if (!set) handlers.set(type, (set = new Set()));
  set.add(wrapped);
  return () => set.delete(wrapped);
}

/** Sends a message to the server when connected (else it is dropped: the
 * server's state is taken afresh from "hello" on reconnect anyway). */
export function send(message: ClientMessage): void {
  if (socket?.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function dispatch(text: string): void {
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    return;
  }
  if (!isServerEvent(message)) return;
  if (message.type === "hello") {
    connected.value = true;
    dropped.value = false;
    unreachable.value = false;
    delay = FIRST_DELAY_MS;
  }
  for (const handler of handlers.get(message.type) ?? []) handler(message);
}

function schedule(): void {
  if (retry !== null) return;
  retry = setTimeout(() => {
    retry = null;
    connect();
  }, delay);
  delay = Math.min(delay * 2, MAX_DELAY_MS);
}

/** Closes the connection and stops its reconnecting until connect(). */
export function disconnect(): void {
  if (retry !== null) clearTimeout(retry);
  retry = null;
  const ws = socket;
  socket = null;
  connected.value = false;
  ws?.close();
}

/** Opens the connection (again); a no-op while one is open or opening. */
export function connect(): void {
  if (socket && socket.readyState <= WebSocket.OPEN) return;
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const ws = new WebSocket(`${scheme}//${location.host}/api/ws`);
  socket = ws;
  ws.onmessage = (e: MessageEvent<unknown>) => {
    if (typeof e.data === "string") dispatch(e.data);
  };
  ws.onclose = (e) => {
    if (socket !== ws) return;
    socket = null;
    if (connected.value) dropped.value = true;
    connected.value = false;
    if (e.code === NOT_PAIRED) unpaired.value = true;
    else schedule();
  };
}
