// The strip of tools, one icon each: its name is its accessible name, and
// a tooltip (on hover and on focus) says the name with its hotkey. As a
// radio group it is one stop for Tab, and the arrow keys choose within it.
import type { FunctionComponent } from "preact";
import type { Tool } from "../../canvas/engine";
import { hotkeyOf } from "../../canvas/keymap";
import { t } from "../../i18n";
import * as canvas from "../../stores/canvas/canvas";
import { BrushIcon, EraserIcon, MaskBrushIcon, MaskEraserIcon, MoveIcon, SamplerIcon } from "./Icons";

const TOOLS: readonly [Tool, FunctionComponent][] = [
  ["brush", BrushIcon],
  ["eraser", EraserIcon],
  ["mask-brush", MaskBrushIcon],
  ["mask-eraser", MaskEraserIcon],
  ["move", MoveIcon],
  ["sampler", SamplerIcon],
];

export function ToolStrip() {
  const tool = canvas.tool.value;
  const step = (e: KeyboardEvent) => {
    const by = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[e.key];
    if (by === undefined) return;
    e.preventDefault();
    const at = TOOLS.findIndex(([k]) => k === tool);
    const next = TOOLS[(at + by + TOOLS.length) % TOOLS.length];
    if (!next) return;
    canvas.setTool(next[0]);
    (e.currentTarget as HTMLElement).querySelector<HTMLButtonElement>(`[data-tool="${next[0]}"]`)?.focus();
  };
  return (
    <div class="canvas-strip" role="radiogroup" aria-label={t("canvas.tools")} aria-orientation="vertical" onKeyDown={step}>
      {TOOLS.map(([k, Glyph]) => {
        const name = t(`canvas.tool.${k}`);
        const key = hotkeyOf(k);
        return (
          <span key={k} class="canvas-strip-tool">
            <button
              type="button"
              role="radio"
              data-tool={k}
              tabIndex={tool === k ? 0 : -1}
              aria-checked={tool === k}
              aria-label={name}
              aria-keyshortcuts={key}
              aria-describedby={`canvas-tip-${k}`}
              onClick={() => canvas.setTool(k)}
            >
              <Glyph />
            </button>
            <span class="canvas-tip" role="tooltip" id={`canvas-tip-${k}`}>
              {t("canvas.tool_tip", { name, key })}
            </span>
          </span>
        );
      })}
    </div>
  );
}
