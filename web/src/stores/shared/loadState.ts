// A store's load from its route, and where it stands: idle (not asked for
// yet), loading, ready, or failed with the refusal's words. A load never
// throws a refusal or an unreachable server: it keeps them in its state,
// which the page shows (components/LoadStatus) with "try again". Of loads
// that overlap, only the last one asked for is taken. A load that had come
// stays ready while it is taken afresh.
import { signal, type ReadonlySignal } from "@preact/signals";
import { Refused, Unreachable } from "../../api/client";

export type LoadState =
  { readonly state: "idle" } | { readonly state: "loading" } | { readonly state: "ready" } | { readonly state: "failed"; readonly refusal: string };

export const IDLE: LoadState = { state: "idle" };
const LOADING: LoadState = { state: "loading" };
const READY: LoadState = { state: "ready" };

/** The state a failed load is in: a refusal or an unreachable server,
 * with the page's words for it. Anything else is a fault of the page and is
 * thrown on. */
export function failed(e: unknown): LoadState {
  if (e instanceof Refused || e instanceof Unreachable) return { state: "failed", refusal: e.message };
  throw e;
}

/** The state while a load runs, from the state before it. */
export const starting = (before: LoadState): LoadState => (before.state === "ready" ? before : LOADING);

export interface Load<A extends unknown[]> {
  readonly state: ReadonlySignal<LoadState>;
  /** Loads with `args`; true once its answer is taken, false when it
   * failed or a later load took over. */
  run(...args: A): Promise<boolean>;
  /** The last load again, with the same arguments. */
  retry(): Promise<boolean>;
  /** Back to idle (what it held is gone). */
  reset(): void;
}

/** A load that asks `fetch` and hands its answer to `take`. */
export function loader<A extends unknown[], T>(fetch: (...args: A) => Promise<T>, take: (data: T, ...args: A) => void): Load<A> {
  const state = signal<LoadState>(IDLE);
  let latest = 0;
  let last: A | null = null;
  const run = async (...args: A): Promise<boolean> => {
    const mine = ++latest;
    last = args;
    state.value = starting(state.peek());
    try {
      const data = await fetch(...args);
      if (mine !== latest) return false;
      take(data, ...args);
      state.value = READY;
      return true;
    } catch (e) {
      if (mine === latest) state.value = failed(e);
      return false;
    }
  };
  return {
    state,
    run,
    retry: () => (last ? run(...last) : Promise.resolve(false)),
    reset: () => {
      latest++;
      state.value = IDLE;
    },
  };
}
