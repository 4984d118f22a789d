// A named choice of one of the body's joints, by its id.
export function JointSelect(p: { label: string; joints: readonly { id: string }[]; value: string | undefined; choose: (id: string) => void }) {
  return (
    <label class="v3d-field">
      <span>{p.label}</span>
      <select value={p.value} onChange={(e) => p.choose(e.currentTarget.value)}>
        {p.joints.map((j) => (
          <option key={j.id} value={j.id}>
            {j.id}
          </option>
        ))}
      </select>
    </label>
  );
}
