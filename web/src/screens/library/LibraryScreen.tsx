// The library screen (to be built).
import { t } from "../../i18n";

export default function LibraryScreen() {
  return <h1>{t("library.title")}</h1>;
}
