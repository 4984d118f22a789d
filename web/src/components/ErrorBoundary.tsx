// The page's one error boundary: a fault of the page itself (a screen that
// throws while drawing, or an action's fault no one caught) is said at the
// top, with what failed and a reload, instead of a blank or frozen page.
// Refusals of the server never come here: their places show them.
import { Component, type ComponentChildren } from "preact";
import { t } from "../i18n";
import { fault, words } from "../stores/shared/fault";

addEventListener("error", (e) => {
  fault.value = words(e.error ?? e.message);
});
addEventListener("unhandledrejection", (e) => {
  fault.value = words(e.reason);
});

function Fault({ detail }: { detail: string }) {
  return (
    <div class="fault" role="alert">
      <p>{t("common.page_failed", { detail })}</p>
      <button type="button" onClick={() => location.reload()}>
        {t("common.reload")}
      </button>
    </div>
  );
}

export class ErrorBoundary extends Component<{ children: ComponentChildren }, { failed: string | null }> {
  override state = { failed: null as string | null };

  static override getDerivedStateFromError(e: unknown) {
    return { failed: words(e) };
  }

  override render() {
    if (this.state.failed !== null) return <Fault detail={this.state.failed} />;
    return (
      <>
        {fault.value !== null && <Fault detail={fault.value} />}
        {this.props.children}
      </>
    );
  }
}
