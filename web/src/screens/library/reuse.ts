// "Use again": the item's workflow opened on the generate screen with the
// values the picture was made with.
import { openWorkflow } from "../../stores/form";
import type { FullItem } from "../../stores/library";

export async function reuse(item: FullItem): Promise<void> {
  if (!item.workflow_id) return;
  await openWorkflow(item.workflow_id, item.params);
}
