// A new project: its name (blank gives the server's "Project <n>") and its
// canvas size, one of the built-in workflows' preset sizes (1024 × 1024
// first) or one's own.
import { useEffect, useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import { catalog, catalogLoad } from "../../stores/models/catalog";
import { create, DEFAULT_SIZE, MAX_SIDE, MIN_SIDE, openProject, validSize, type Size } from "../../stores/canvas/projects";
import { sizesFor } from "../../stores/generate/formModel";

const OWN = "own";
const sizeText = (s: Size) => `${s.width} × ${s.height}`;

// The preset sizes of every built-in workflow's model family, the default first.
function presetSizes(): Size[] {
  const bases = new Set([DEFAULT_SIZE.width, ...(catalog.value?.presets.map((p) => p.settings.base) ?? [])]);
  const seen = new Set<string>([sizeText(DEFAULT_SIZE)]);
  const out: Size[] = [DEFAULT_SIZE];
  for (const base of bases) {
    for (const s of sizesFor(base)) {
      if (seen.has(sizeText(s))) continue;
      seen.add(sizeText(s));
      out.push(s);
    }
  }
  return out;
}

export function NewProject() {
  const [name, setName] = useState("");
  const [choice, setChoice] = useState(sizeText(DEFAULT_SIZE));
  const [own, setOwn] = useState<Size>(DEFAULT_SIZE);
  const [invalid, setInvalid] = useState(false);
  const action = useAction();
  useEffect(() => {
    // Without the catalog (the engine away) the default size stands alone.
    if (catalogLoad.state.peek().state === "idle") void catalogLoad.run();
  }, []);
  const sizes = presetSizes();

  const submit = () => {
    const size = choice === OWN ? own : (sizes.find((s) => sizeText(s) === choice) ?? DEFAULT_SIZE);
    if (!validSize(size)) {
      setInvalid(true);
      return;
    }
    setInvalid(false);
    action.run(async () => {
      const id = await create(name, size, t("canvas.layer_name", { n: 1 }));
      setName("");
      openProject(id);
    });
  };
  const side = (key: keyof Size, label: string) => (
    <label>
      {label}
      <input
        type="number"
        min={MIN_SIDE}
        max={MAX_SIDE}
        step={1}
        value={own[key]}
        aria-invalid={invalid ? true : undefined}
        aria-describedby={invalid ? "new-project-size-error" : undefined}
        onInput={(e) => setOwn({ ...own, [key]: Number(e.currentTarget.value) })}
      />
    </label>
  );

  return (
    <form
      class="new-project"
      aria-label={t("projects.new")}
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <h2>{t("projects.new")}</h2>
      <label>
        {t("projects.name")}
        <input type="text" value={name} maxLength={80} placeholder={t("projects.name_hint")} onInput={(e) => setName(e.currentTarget.value)} />
      </label>
      <label>
        {t("projects.size")}
        <select value={choice} onChange={(e) => setChoice(e.currentTarget.value)}>
          {sizes.map((s) => (
            <option key={sizeText(s)}>{sizeText(s)}</option>
          ))}
          <option value={OWN}>{t("projects.own_size")}</option>
        </select>
      </label>
      {choice === OWN && (
        <>
          {side("width", t("projects.width"))}
          {side("height", t("projects.height"))}
        </>
      )}
      <button type="submit" class="primary" disabled={action.busy}>
        {t("projects.create")}
      </button>
      {invalid && <Refusal id="new-project-size-error" detail={t("projects.bad_size", { min: MIN_SIDE, max: MAX_SIDE })} />}
      <Refusal detail={action.failed} />
    </form>
  );
}
