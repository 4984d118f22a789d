// A grid of square cells that keeps only the rows on screen (and a few
// beside them) in the page, however many cells there are. It scrolls
// itself, fits as many columns as cells of at least `minCell` pixels go
// across, and is one ARIA grid: one cell is in the tab order, the arrow
// keys, Home/End and Page Up/Down move between cells, Enter activates
// one and Space toggles it. While the view moves fast its cells are told
// so, so that they can wait with costly content (a thumbnail each) until
// it rests.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import "./VirtualGrid.css";

// Rows kept beyond each edge of the view, so a scroll shows no gap.
const OVERSCAN_ROWS = 2;
// `onEnd` is called when the view comes this many screens near the end.
const END_SCREENS = 2;
// The view rests once it has not scrolled for this long.
const REST_MS = 120;

export interface CellInput {
  shift: boolean;
  toggle: boolean;
}

interface Props {
  label: string;
  count: number;
  /** The narrowest a cell may be, in rem (so larger type gets larger cells). */
  minCellRem: number;
  gap: number;
  /** A stable key of each cell (the item's id). */
  keyOf: (index: number) => string;
  /** The cell's accessible name. */
  labelOf: (index: number) => string;
  selectedOf?: (index: number) => boolean;
  /** The content of a cell; `scrolling` while the view moves. */
  children: (index: number, scrolling: boolean) => ComponentChildren;
  /** A click, or Enter; `toggle` is Ctrl or Cmd held. */
  onActivate: (index: number, input: CellInput) => void;
  /** Space. */
  onToggle?: (index: number, input: CellInput) => void;
  /** The view came near the last cell. */
  onEnd?: () => void;
}

interface Box {
  width: number;
  height: number;
  rem: number;
}

export function VirtualGrid(props: Props) {
  const { count, minCellRem, gap } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState<Box>({ width: 0, height: 0, rem: 16 });
  const [top, setTop] = useState(0);
  const [active, setActive] = useState(0);
  const [scrolling, setScrolling] = useState(false);
  const rest = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Set by the keyboard: focus the active cell once it is rendered.
  const wantsFocus = useRef(false);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const observer = new ResizeObserver(() =>
      setBox({ width: el.clientWidth, height: el.clientHeight, rem: parseFloat(getComputedStyle(document.documentElement).fontSize) }),
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const minCell = minCellRem * box.rem;
  const columns = Math.max(1, Math.floor((box.width + gap) / (minCell + gap)));
  const cell = box.width > 0 ? (box.width - gap * (columns - 1)) / columns : minCell;
  const rowHeight = cell + gap;
  const rows = Math.ceil(count / columns);
  const first = Math.max(0, Math.floor(top / rowHeight) - OVERSCAN_ROWS);
  const last = Math.min(rows - 1, Math.floor((top + box.height) / rowHeight) + OVERSCAN_ROWS);
  const current = Math.min(active, Math.max(0, count - 1));

  const { onEnd } = props;
  useEffect(() => {
    if (onEnd && box.height > 0 && (last + 1) * rowHeight >= rows * rowHeight - END_SCREENS * box.height) onEnd();
  }, [onEnd, last, rows, rowHeight, box.height]);

  useEffect(
    () => () => {
      if (rest.current !== null) clearTimeout(rest.current);
    },
    [],
  );

  useLayoutEffect(() => {
    if (!wantsFocus.current) return;
    wantsFocus.current = false;
    scroller.current?.querySelector<HTMLElement>(`[data-cell="${current}"]`)?.focus({ preventScroll: true });
  });

  // Makes `index` the active cell, scrolled into view and focused.
  function moveTo(index: number): void {
    const el = scroller.current;
    if (!el || count === 0) return;
    const next = Math.max(0, Math.min(count - 1, index));
    const rowTop = Math.floor(next / columns) * rowHeight;
    if (rowTop < el.scrollTop) el.scrollTop = rowTop;
    else if (rowTop + cell > el.scrollTop + el.clientHeight) el.scrollTop = rowTop + cell - el.clientHeight;
    setTop(el.scrollTop);
    setActive(next);
    wantsFocus.current = true;
  }

  function onKeyDown(e: KeyboardEvent): void {
    if (e.target instanceof HTMLInputElement) return;
    const perPage = columns * Math.max(1, Math.floor(box.height / rowHeight));
    const rowStart = current - (current % columns);
    const input = { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey };
    const moves: Record<string, number> = {
      ArrowRight: current + 1,
      ArrowLeft: current - 1,
      ArrowDown: current + columns,
      ArrowUp: current - columns,
      PageDown: current + perPage,
      PageUp: current - perPage,
      Home: input.toggle ? 0 : rowStart,
      End: input.toggle ? count - 1 : rowStart + columns - 1,
    };
    const target = moves[e.key];
    if (target !== undefined) moveTo(target);
    else if (e.key === "Enter") props.onActivate(current, input);
    else if (e.key === " " && props.onToggle) props.onToggle(current, input);
    else return;
    e.preventDefault();
  }

  const shown = [];
  for (let r = first; r <= last; r++) {
    const cells = [];
    for (let index = r * columns; index < Math.min(count, (r + 1) * columns); index++) {
      cells.push(
        <div
          key={props.keyOf(index)}
          role="gridcell"
          class="vgrid-cell"
          data-cell={index}
          tabIndex={index === current ? 0 : -1}
          aria-label={props.labelOf(index)}
          aria-selected={props.selectedOf ? props.selectedOf(index) : undefined}
          onClick={(e) => {
            setActive(index);
            props.onActivate(index, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey });
          }}
        >
          {props.children(index, scrolling)}
        </div>,
      );
    }
    shown.push(
      <div
        key={r}
        role="row"
        class="vgrid-row"
        aria-rowindex={r + 1}
        style={{ top: `${r * rowHeight}px`, height: `${cell}px`, gridTemplateColumns: `repeat(${columns}, ${cell}px)`, gap: `${gap}px` }}
      >
        {cells}
      </div>,
    );
  }

  return (
    <div
      ref={scroller}
      role="grid"
      class="vgrid"
      aria-label={props.label}
      aria-rowcount={rows}
      aria-colcount={columns}
      aria-multiselectable={props.onToggle ? true : undefined}
      onScroll={(e) => {
        // A new render only when another row comes to the top.
        const y = e.currentTarget.scrollTop;
        if (Math.floor(y / rowHeight) !== Math.floor(top / rowHeight)) setTop(y);
        setScrolling(true);
        if (rest.current !== null) clearTimeout(rest.current);
        rest.current = setTimeout(() => setScrolling(false), REST_MS);
      }}
      onKeyDown={onKeyDown}
    >
      <div class="vgrid-space" style={{ height: `${Math.max(0, rows * rowHeight - gap)}px` }}>
        {shown}
      </div>
    </div>
  );
}
