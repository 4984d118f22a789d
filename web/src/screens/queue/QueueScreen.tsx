// The queue screen (to be built).
import { t } from "../../i18n";

export default function QueueScreen() {
  return <h1>{t("queue.title")}</h1>;
}
