// What the view needs from the parts above it, which it does not import: app/main connects
// them once, before anything is drawn. The view's defaults do nothing, so a view drawn before
// that (or without a program around it) still draws.
export const viewHooks = {
  // The label of the person's questions; "" shows the translation of "You".
  userName: "",
  // The delete button of the box of uuID was clicked.
  deleteBox(uuID) {},
  // The Retry button of box (a handle, boxes.mjs) was clicked.
  retryBox(box) {},
  // The view wants a window of width by height (0 keeps that dimension).
  requestSize(width, height) {},
  // A copy button was clicked: text goes to the desktop's clipboard.
  copyText(text) {},
  // A paste carried files' addresses, which the engine reads; text is what the paste held as
  // text, for the question field when none of them is a file.
  pasteFiles(text) {},
};

export function connectView(hooks) {
  Object.assign(viewHooks, hooks);
}
