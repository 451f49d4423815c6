// The key field's button that shows the key as text and hides it again. The button keeps one
// name ("Show the key") and says whether it is pressed, as a toggle button does.
const keyField = document.getElementById("apiKey");
const showKey = document.getElementById("showKey");

// Hides the key again (the settings view is left, or opened anew).
export function hideKey() {
  keyField.type = "password";
  showKey.setAttribute("aria-pressed", "false");
}

showKey.addEventListener("click", () => {
  const shown = keyField.type === "password";
  keyField.type = shown ? "text" : "password";
  showKey.setAttribute("aria-pressed", String(shown));
  keyField.focus();
});
