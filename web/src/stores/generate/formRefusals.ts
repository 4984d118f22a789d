// The generate form's refusals: why each field was refused, by parameter
// key, slot key or "count", and `general` for one that names no field. A
// field's refusal goes when the field changes.
import { signal } from "@preact/signals";
import { NO_REFUSALS, without, type FormRefusals } from "../../api/client";

export const refusals = signal<FormRefusals>(NO_REFUSALS);

/** The kept refusal of field `key` goes (the field changed). */
export function forget(key: string): void {
  refusals.value = without(refusals.value, key);
}
