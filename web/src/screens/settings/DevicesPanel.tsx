// On this PC, first on the settings screen: the pairing code at its top,
// the addresses a device on the network can open, a QR code of the pairing
// link as the launcher shows it, and a new code, after which every device
// pairs again.
import { useEffect } from "preact/hooks";
import { QrCode } from "../../components/QrCode";
import { t } from "../../i18n";
import { useAction, Refusal } from "../../components/action";
import { LoadStatus } from "../../components/LoadStatus";
import * as pairing from "../../stores/settings/pairing";

export function DevicesPanel() {
  const renew = useAction();
  useEffect(() => {
    void pairing.infoLoad.run();
  }, []);
  const info = pairing.info.value;
  const link = pairing.pairingLink.value;
  return (
    <section class="settings-section settings-devices" aria-labelledby="settings-devices">
      <h2 id="settings-devices">{t("settings.devices")}</h2>
      {info === null ? (
        <LoadStatus load={pairing.infoLoad} />
      ) : (
        <div class="settings-devices-body">
          <div class="settings-pair-code">
            <p class="settings-code-label">{t("settings.pair_code")}</p>
            <p class="settings-code">{info.code}</p>
          </div>
          {link && <QrCode text={link} size={176} label={t("settings.qr", { url: link })} />}
          <div>
            <p class="settings-hint">{info.lan ? t("settings.devices_hint") : t("settings.no_lan")}</p>
            {info.addresses.length > 0 && (
              <>
                <h3 id="settings-addresses">{t("settings.addresses")}</h3>
                <ul class="settings-addresses" aria-labelledby="settings-addresses">
                  {info.addresses.map((a) => (
                    <li key={a.url}>
                      <span class="settings-url">{a.url}</span>
                      {a.adapter && <span class="settings-adapter">{a.adapter}</span>}
                    </li>
                  ))}
                </ul>
              </>
            )}
            <button type="button" disabled={renew.busy} onClick={() => renew.run(pairing.reset)}>
              {t("settings.new_code")}
            </button>
            <p class="settings-hint">{t("settings.new_code_hint")}</p>
            <Refusal detail={renew.failed} />
          </div>
        </div>
      )}
    </section>
  );
}
