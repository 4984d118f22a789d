// The generate screen (to be built).
import { t } from "../../i18n";

export default function GenerateScreen() {
  return <h1>{t("generate.title")}</h1>;
}
