// One workflow as GET /api/workflow answers it, and its parameter form: the
// answer's `schema` as the description types it, with its LoRA loaders
// read into a name and a strength (the graph stores them as any value). A
// workflow without a schema gets an empty form.
import { answer, api } from "../../api/client";

export const fetchDetail = (id: string) => answer(api.GET("/api/workflow", { params: { query: { id } } }));
/** The answer as openapi-fetch gives it, whose tuples (a parameter's
 * `targets`) are plain arrays, so the types below are read from it rather
 * than from the description's own. */
export type WorkflowDetail = Awaited<ReturnType<typeof fetchDetail>>;

type Described = NonNullable<WorkflowDetail["schema"]>;
export type Param = Described["params"][number];
export type Scalar = NonNullable<Param["options"]>[number];
export type ImageSlot = Described["images"][number];

export interface LoraLoader {
  node: string;
  name: string;
  strength: number;
  enabled: boolean;
  missing: boolean;
}

export type Schema = Omit<Described, "loras"> & { loras: LoraLoader[] };

const EMPTY: Described = {
  kind: "txt2img",
  params: [],
  images: [],
  loras: { existing: [], anchor: null },
  toggles: [],
  passthrough: {},
  outputs: [],
  missing_models: [],
  warnings: [],
};

function lora(l: Described["loras"]["existing"][number]): LoraLoader {
  const strength = typeof l.strength === "string" ? Number(l.strength) : l.strength;
  return {
    node: l.node,
    name: typeof l.name === "string" ? l.name : "",
    strength: typeof strength === "number" && Number.isFinite(strength) ? strength : 1,
    enabled: l.enabled,
    missing: l.missing,
  };
}

/** The form of a workflow's schema; an absent schema gives an empty form. */
export function readSchema(described: Described = EMPTY): Schema {
  return { ...described, loras: described.loras.existing.map(lora) };
}
