// The launch variables the engine wrote into the page for this start (sysVars, declared in
// chat.html); outside the program (the bare template) there are none.
export const launchVars = typeof sysVars === "object" && sysVars !== null ? sysVars : {};
