// Who this page is in the events its writes cause: every write that names
// an origin (a canvas save, the shared state, a project's change) names
// this one, so the page knows its own events from other devices'.
export const ORIGIN = `page-${Date.now().toString(36)}-${Math.floor(Math.random() * 36 ** 6).toString(36)}`;
