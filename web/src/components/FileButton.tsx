// Pictures chosen from this device: a label that looks like a button around
// a hidden file input, so the input keeps its keyboard reach and its name.
// The input is emptied after each choice, so the same file can be chosen
// again (a failed upload tried anew).
export function FileButton(props: { label: string; name?: string; multiple?: boolean; onFiles: (files: File[]) => void }) {
  return (
    <label class="button">
      {props.label}
      <input
        type="file"
        accept="image/*"
        multiple={props.multiple}
        class="visually-hidden"
        aria-label={props.name}
        onChange={(e) => {
          const files = [...(e.currentTarget.files ?? [])];
          e.currentTarget.value = "";
          props.onFiles(files);
        }}
      />
    </label>
  );
}
