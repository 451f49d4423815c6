// What a screen reader is told once, politely: an answer that has ended, a text copied. The
// conversation itself is no live region, or every streamed frame would be read out.
const announcer = document.getElementById("announcer");

export function announce(text) {
  // A new node each time, so that the same text twice (two stops) is said twice.
  const said = document.createElement("div");
  said.textContent = text.replace(/\s+/g, " ").trim();
  announcer.replaceChildren(said);
}
