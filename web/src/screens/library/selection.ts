// How a click or a key changes the selection of the grid: a toggle (Ctrl
// or Cmd, the checkbox, Space) adds or removes one item and becomes the
// anchor; Shift adds every item from the anchor to this one.
import type { CellInput } from "../../components/VirtualGrid";
import { items, selected, setSelected } from "../../stores/library/library";

let anchor: string | null = null;

/** Changes the selection for a pick of the item at `index`. */
export function pick(index: number, input: CellInput): void {
  const list = items.value;
  const item = list[index];
  if (!item) return;
  const next = new Set(selected.value);
  const from = anchor === null ? -1 : list.findIndex((i) => i.id === anchor);
  if (input.shift && from >= 0) {
    for (let i = Math.min(from, index); i <= Math.max(from, index); i++) {
      const id = list[i]?.id;
      if (id !== undefined) next.add(id);
    }
  } else {
    if (next.has(item.id)) next.delete(item.id);
    else next.add(item.id);
    anchor = item.id;
  }
  setSelected(next);
}

/** True when a click with `input` changes the selection rather than opening the item. */
export function selects(input: CellInput): boolean {
  return input.toggle || (input.shift && anchor !== null);
}
