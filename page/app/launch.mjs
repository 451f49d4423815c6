// What the engine wrote into the page for this start (sysVars and storage, declared in
// chat.html), taken in before any other module looks at it.
import { mendState } from "../lib/conversation.mjs";

// The launch variables; outside the program (the bare template) there are none.
export const launchVars = typeof sysVars === "object" && sysVars !== null ? sysVars : {};

storage = mendState(storage);
