// What can go wrong under the canvas, by kind, so that each is met as it
// should be: the server away (no answer, 502–504, a dropped socket) is
// waited out and tried again; the server's refusal (or an answer the page
// cannot read) stops that save and is said in words; the tile codec's
// worker stopping is met by a new worker and the work tried again.
// Anything else is a fault of the page itself. The server's failures are
// the typed client's: Unreachable, and Refused with the status and words.
import { Refused, Unreachable } from "../api/client";

// The statuses of a server that is there but cannot answer now.
const AWAY = new Set([502, 503, 504]);

/** The tile codec's worker stopped before it answered. */
export class CodecStopped extends Error {
  constructor(why: string) {
    super(why);
    this.name = "CodecStopped";
  }
}

/** What a failure is: passing (tried again), refused, or the page's fault. */
export type FaultKind = "offline" | "refused" | "page";

export function faultKind(e: unknown): FaultKind {
  if (e instanceof Unreachable || e instanceof CodecStopped || (e instanceof Refused && AWAY.has(e.status))) return "offline";
  if (e instanceof Refused) return "refused";
  return "page";
}

/** The wait before try `n` (1 is the first retry), in milliseconds. */
export function backoff(n: number): number {
  return Math.min(8000, 1000 * 2 ** Math.max(0, n - 1));
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** `job` tried until it succeeds while its failures are passing ones (the
 * server away, the codec's worker stopped), waiting longer after each;
 * `waiting` is told of each failure. Any other failure is thrown on. */
export async function retrying<T>(job: () => Promise<T>, waiting: (e: unknown) => void = () => undefined): Promise<T> {
  for (let n = 1; ; n++) {
    try {
      return await job();
    } catch (e) {
      if (faultKind(e) !== "offline") throw e;
      waiting(e);
      await sleep(backoff(n));
    }
  }
}
