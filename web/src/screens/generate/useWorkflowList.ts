// The workflow list for a screen that shows the generate form: loaded when
// the screen opens, and the default workflow opened once the list is ready.
import { useEffect } from "preact/hooks";
import { openDefault } from "../../stores/generate/form";
import { listLoad, workflows } from "../../stores/generate/workflows";

export function useWorkflowList(): typeof workflows.value {
  useEffect(() => {
    void listLoad.run();
  }, []);
  const list = workflows.value;
  const listed = listLoad.state.value.state === "ready";
  useEffect(() => {
    if (listed) void openDefault(list);
  }, [list, listed]);
  return list;
}
