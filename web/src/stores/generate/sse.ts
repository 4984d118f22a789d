// Server-sent events read from a response body: the data of each event, as
// the event-stream format frames it (lines of "field: value", an event
// ended by an empty line, "data" lines joined with a line feed, comments
// and other fields left out). The body of a POST is read this way, which
// EventSource cannot send.

/** The data texts of the events in `body`, one per event, as they come.
 * An event cut off by the end of the body is not given. */
export async function* eventData(body: ReadableStream<Uint8Array>): AsyncGenerator<string> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  let data: string[] = [];
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (!done) buffer += decoder.decode(value, { stream: true });
      // Every complete line; a trailing part waits for the next chunk.
      let end: number;
      while ((end = lineEnd(buffer, done)) >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(buffer[end] === "\r" && buffer[end + 1] === "\n" ? end + 2 : end + 1);
        if (line === "") {
          if (data.length > 0) yield data.join("\n");
          data = [];
        } else if (line === "data" || line.startsWith("data:")) {
          const value = line.slice(5);
          data.push(value.startsWith(" ") ? value.slice(1) : value);
        }
      }
      if (done) return;
    }
  } finally {
    reader.releaseLock();
  }
}

// The first line break of `text` ("\n", "\r\n" or a lone "\r"), or -1. A
// "\r" at the very end may be the first half of "\r\n": it waits, unless
// the body has ended.
function lineEnd(text: string, ended: boolean): number {
  const n = text.indexOf("\n");
  const r = text.indexOf("\r");
  if (r < 0 || (n >= 0 && n < r)) return n;
  if (r === text.length - 1 && !ended) return -1;
  return r;
}
