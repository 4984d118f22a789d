// The pairing screen (to be built).
import { t } from "../../i18n";

export default function PairingScreen() {
  return <h1>{t("pairing.title")}</h1>;
}
