// The page's own fault, as the error boundary says it at the top: one
// thrown while drawing or by an action no one caught, or one caught where
// it happened (background work nobody waits for) and reported here.
import { signal } from "@preact/signals";

/** The words of the page's last fault, or null. */
export const fault = signal<string | null>(null);

/** What a fault says: its message, else its name, else itself as text. */
export const words = (e: unknown): string => (e instanceof Error ? e.message || e.name : String(e));

/** Says `e`, a fault of the page caught in the background. */
export function reportFault(e: unknown): void {
  fault.value = words(e);
}
