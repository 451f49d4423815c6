// A note that says how something stands (a picture refused, saves failing): one element with a
// live region's role, made when there is something to say and gone when there is not.

// Shows line in note, or in a new one that place(note) puts on the page when note is null; a
// line of null takes the note away. role is the live region's ("status", or "alert" for what
// must be heard at once), attributes the new note's (its id or className).
export function showNote(note, line, { role, place, ...attributes }) {
  if (line === null) {
    note?.remove();
    return;
  }
  if (!note) {
    note = Object.assign(document.createElement("div"), attributes);
    note.setAttribute("role", role);
    place(note);
  }
  note.textContent = line;
}
