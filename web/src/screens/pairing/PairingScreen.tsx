// The pairing screen of a device on the network that has not paired yet:
// the six-digit code this PC shows (typed with the numeric keyboard, or
// pasted), sent with POST /api/pair; the server's words for a wrong code or
// too many attempts; on success the studio opens. The launcher's QR code
// opens "/?pair=<code>", which pairs at once.
import { useEffect, useRef, useState } from "preact/hooks";
import { Refused, Unreachable } from "../../api/client";
import { Refusal } from "../../components/action";
import { t } from "../../i18n";
import { CODE_LENGTH, LINK_PARAM, digitsOf, pair } from "../../stores/settings/pairing";
import "./pairing.css";

const fromLink = () => digitsOf(new URLSearchParams(location.search).get(LINK_PARAM) ?? "");

export default function PairingScreen() {
  const [code, setCode] = useState(fromLink);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const input = useRef<HTMLInputElement>(null);

  const send = async (value: string) => {
    if (value.length !== CODE_LENGTH) {
      setRefusal(t("pairing.need_digits"));
      input.current?.focus();
      return;
    }
    setRefusal(null);
    setSending(true);
    try {
      await pair(value);
    } catch (e) {
      if (e instanceof Refused) setRefusal(e.message);
      else if (!(e instanceof Unreachable)) throw e;
      input.current?.focus();
      input.current?.select();
    } finally {
      setSending(false);
    }
  };

  useEffect(() => {
    if (code.length === CODE_LENGTH) void send(code);
    else input.current?.focus();
  }, []);

  return (
    <section class="pairing" aria-labelledby="pairing-title">
      <h1 id="pairing-title">{t("pairing.title")}</h1>
      <p class="pairing-hint">{t("pairing.hint")}</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void send(code);
        }}
      >
        <label for="pairing-code">{t("pairing.code")}</label>
        <input
          ref={input}
          id="pairing-code"
          class="pairing-code"
          type="text"
          inputMode="numeric"
          pattern="[0-9]*"
          autocomplete="one-time-code"
          maxLength={CODE_LENGTH}
          value={code}
          aria-invalid={refusal !== null || undefined}
          aria-describedby={refusal !== null ? "pairing-refusal" : undefined}
          onInput={(e) => {
            const digits = digitsOf(e.currentTarget.value);
            e.currentTarget.value = digits;
            setCode(digits);
          }}
          onPaste={(e) => {
            const text = e.clipboardData?.getData("text");
            if (text === undefined) return;
            e.preventDefault();
            setCode(digitsOf(text));
          }}
        />
        <button type="submit" class="primary" disabled={sending}>
          {sending ? t("pairing.sending") : t("pairing.pair")}
        </button>
        <Refusal detail={refusal} id="pairing-refusal" />
      </form>
    </section>
  );
}
