// The canvas screen's icons, drawn here as inline SVG (24 × 24, stroked
// in the text colour), so the page loads no icon font or sprite, and the
// button that shows one alone. Each icon is decorative: the control that
// holds it carries the accessible name.
import type { ComponentChildren } from "preact";

function Icon({ children }: { children: ComponentChildren }) {
  return (
    <svg class="icon" viewBox="0 0 24 24" width="20" height="20" aria-hidden="true" focusable="false">
      {children}
    </svg>
  );
}

/** A button that shows only its icon: its name is said by assistive
 * technology and shown as its tooltip. */
export function IconButton(props: { label: string; disabled?: boolean; onClick: () => void; children: ComponentChildren }) {
  return (
    <button type="button" class="icon-button" aria-label={props.label} title={props.label} disabled={props.disabled} onClick={props.onClick}>
      {props.children}
    </button>
  );
}

export const BrushIcon = () => (
  <Icon>
    <path d="M14.5 4.5l5 5-8 8-5-5z" />
    <path d="M6.5 12.5c-2 0-3.5 1.5-3.5 3.5 0 1.5-.5 2.5-1 3 3 .5 6-.5 7-2.5" />
  </Icon>
);
export const EraserIcon = () => (
  <Icon>
    <path d="M4 15l9-9 7 7-6 6H8z" />
    <path d="M9 10l7 7M8 19h12" />
  </Icon>
);
export const MaskBrushIcon = () => (
  <Icon>
    <circle cx="12" cy="12" r="8" stroke-dasharray="3 2" />
    <path d="M9 15l6-6M11 16l4-4" />
  </Icon>
);
export const MaskEraserIcon = () => (
  <Icon>
    <circle cx="12" cy="12" r="8" stroke-dasharray="3 2" />
    <path d="M8.5 12h7" />
  </Icon>
);
export const MoveIcon = () => (
  <Icon>
    <path d="M12 3v18M3 12h18M12 3l-3 3M12 3l3 3M12 21l-3-3M12 21l3-3M3 12l3-3M3 12l3 3M21 12l-3-3M21 12l-3 3" />
  </Icon>
);
export const SamplerIcon = () => (
  <Icon>
    <path d="M14 4l6 6-2 2-6-6z" />
    <path d="M13 9l-8 8v3h3l8-8" />
  </Icon>
);
export const EyeIcon = ({ open }: { open: boolean }) => (
  <Icon>
    <path d="M2 12s3.5-6 10-6 10 6 10 6-3.5 6-10 6S2 12 2 12z" />
    {open ? <circle cx="12" cy="12" r="3" /> : <path d="M4 20L20 4" />}
  </Icon>
);
export const LockIcon = ({ locked }: { locked: boolean }) => (
  <Icon>
    <rect x="5" y="11" width="14" height="9" rx="1.5" />
    <path d={locked ? "M8 11V8a4 4 0 018 0v3" : "M8 11V8a4 4 0 017.5-2"} />
  </Icon>
);
export const MoreIcon = () => (
  <Icon>
    <circle cx="5" cy="12" r="1.2" />
    <circle cx="12" cy="12" r="1.2" />
    <circle cx="19" cy="12" r="1.2" />
  </Icon>
);
export const UndoIcon = () => (
  <Icon>
    <path d="M9 14L4 9l5-5" />
    <path d="M4 9h10a6 6 0 010 12h-3" />
  </Icon>
);
export const RedoIcon = () => (
  <Icon>
    <path d="M15 14l5-5-5-5" />
    <path d="M20 9H10a6 6 0 000 12h3" />
  </Icon>
);
export const LayersIcon = () => (
  <Icon>
    <path d="M12 3l9 5-9 5-9-5z" />
    <path d="M3 13l9 5 9-5" />
  </Icon>
);
export const SparkIcon = () => (
  <Icon>
    <path d="M12 3l2 6 6 2-6 2-2 6-2-6-6-2 6-2z" />
  </Icon>
);
export const UpIcon = () => (
  <Icon>
    <path d="M6 15l6-6 6 6" />
  </Icon>
);
export const DownIcon = () => (
  <Icon>
    <path d="M6 9l6 6 6-6" />
  </Icon>
);
export const PlusIcon = () => (
  <Icon>
    <path d="M12 5v14M5 12h14" />
  </Icon>
);
