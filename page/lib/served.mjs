// The page's larger libraries are not in the page: the program serves each at this scheme
// (murmel-library:NAME), and the page asks for one only when it first needs it.
export const kServedScheme = "murmel-library";

// The stored state is served at the same scheme under this name, once: the page reads it as it
// starts (app/state.mjs), and the engine lets go of its text then.
export const kServedStateName = "state";
