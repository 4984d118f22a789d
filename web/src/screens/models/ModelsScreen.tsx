// The models screen (to be built).
import { t } from "../../i18n";

export default function ModelsScreen() {
  return <h1>{t("models.title")}</h1>;
}
