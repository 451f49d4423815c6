// The stop button in the header row: it stands where the question field is, so it does not
// move while an answer grows, and shows only while an answer streams.
import { translate } from "./text.mjs";

const stopButton = document.getElementById("stop");

// Labels the button and has it call onStop.
export function wireStopButton(onStop) {
  const label = translate("Stop");
  stopButton.title = label;
  stopButton.setAttribute("aria-label", label);
  stopButton.addEventListener("click", onStop);
}

export function showStopButton(shown) {
  stopButton.hidden = !shown;
}
