// The family of one indexed file, chosen from the index's families; the
// empty choice clears it, and a refusal shows beside the choice.
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import { index, isFamily, setFamily, type ModelRecord } from "../../stores/models/modelIndex";

export function FamilySelect({ record }: { record: ModelRecord }) {
  const action = useAction();
  const families = index.value?.families ?? {};
  const key = `${record.folder}/${record.name}`;
  return (
    <>
      <select
        aria-label={t("models.family_of", { name: record.name })}
        value={record.family ?? ""}
        disabled={action.busy}
        onChange={(e) => {
          const value = e.currentTarget.value;
          if (isFamily(value)) action.run(() => setFamily(key, value));
        }}
      >
        <option value="">{t("models.family_none")}</option>
        {Object.entries(families).map(([id, name]) => (
          <option key={id} value={id}>
            {name}
          </option>
        ))}
      </select>
      <Refusal detail={action.failed} />
    </>
  );
}
