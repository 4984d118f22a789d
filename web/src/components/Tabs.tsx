// A row of tabs over one panel: the tab pattern of ARIA, with the arrow
// keys, Home and End moving between tabs and the panel reachable by Tab.
import type { ComponentChildren } from "preact";
import "./Tabs.css";

export interface Tab<K extends string> {
  id: K;
  label: string;
}

interface Props<K extends string> {
  /** Names the tab list for assistive technology. */
  label: string;
  /** Prefix of the tabs' and the panel's element ids (unique in the page). */
  idPrefix: string;
  tabs: readonly Tab<K>[];
  current: K;
  onSelect: (id: K) => void;
  children: ComponentChildren;
}

export function Tabs<K extends string>({ label, idPrefix, tabs, current, onSelect, children }: Props<K>) {
  const tabId = (id: K) => `${idPrefix}-tab-${id}`;
  const move = (e: KeyboardEvent, at: number) => {
    const last = tabs.length - 1;
    const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: last }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    const next = tabs[(to + tabs.length) % tabs.length];
    if (!next) return;
    onSelect(next.id);
    document.getElementById(tabId(next.id))?.focus();
  };
  return (
    <div class="tabs">
      <div class="tabs-list" role="tablist" aria-label={label}>
        {tabs.map((tab, i) => (
          <button
            key={tab.id}
            type="button"
            role="tab"
            id={tabId(tab.id)}
            aria-selected={tab.id === current}
            aria-controls={`${idPrefix}-panel`}
            tabIndex={tab.id === current ? 0 : -1}
            onClick={() => onSelect(tab.id)}
            onKeyDown={(e) => move(e, i)}
          >
            {tab.label}
          </button>
        ))}
      </div>
      <div class="tabs-panel" role="tabpanel" id={`${idPrefix}-panel`} aria-labelledby={tabId(current)} tabIndex={0}>
        {children}
      </div>
    </div>
  );
}
