// The settings screen (to be built).
import { t } from "../../i18n";

export default function SettingsScreen() {
  return <h1>{t("settings.title")}</h1>;
}
