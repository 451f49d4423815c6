// The model's thought summary above its answer: closed unless the person opens it, apart from
// the answer (outside its area), so that it is never copied, said or kept as answer text.
import { translate } from "./text.mjs";

// Shows markup (the summary rendered from its Markdown, as an answer is) in the box's summary,
// made the first time there is any; "" takes it away.
export function showThoughts(box, markup) {
  const { element, area } = box;
  let shown = element.querySelector(":scope > .thoughts");
  if (markup === "") {
    if (shown) shown.remove();
    return;
  }
  if (!shown) {
    shown = document.createElement("details");
    shown.className = "thoughts";
    const summary = document.createElement("summary");
    summary.setAttribute("translate", "yes");
    summary.textContent = translate("How Gemini thought");
    const body = document.createElement("div");
    body.className = "thoughtText";
    body.setAttribute("translate", "no");
    shown.append(summary, body);
    area.before(shown);
  }
  shown.querySelector(":scope > .thoughtText").innerHTML = markup;
}
