// An answer streaming into its box: rendered at most once a frame, the blocks that are final
// kept as they are, and the end shown, said and marked.
import { answerParts } from "../lib/stream.mjs";
import { announce } from "./announce.mjs";
import { md, showFailure, showPlaceholder } from "./boxes.mjs";
import { addCodeCopyButtons, setAnswerCopyButton } from "./copy.mjs";
import { keepAnswerInView } from "./scroll.mjs";
import { updateSize } from "./size.mjs";
import { fillIn } from "./text.mjs";

// A line under an answer (its ending, an error, a stop), never part of what is kept.
function appendNote(area, line) {
  const note = document.createElement("div");
  note.className = "answerNote";
  note.setAttribute("translate", "yes");
  note.textContent = line;
  area.append(note);
}

// Markup as the nodes of an element outside the page, to be moved into it. Parsed as the
// page's own, as an area's innerHTML is: a template's inert copy would have its images checked
// once more when they are moved in.
function markupNodes(html) {
  const parsed = document.createElement("div");
  parsed.innerHTML = html;
  return parsed;
}

// Rendered again at each frame up to this size, some 2 ms of a frame; a larger part is
// rendered every so many frames (streamingBox).
const kRenderedPerFrame = 16 * 1024;

// The box (a handle, boxes.mjs) while its answer streams in. show(text) asks for the text so
// far to be shown: it is rendered at most once per animation frame, so the work (and the size
// requests) follow the screen, not the network. A frame renders only what the frames before
// could not call final (lib/stream.mjs): the blocks before it stay as they are, highlighted
// once, and the code in the rest is shown plain, as the rest is rendered again at every frame.
// end(text, line) shows the final text at once, the rest highlighted now, with the line under
// it (none for null) and returns the answer area, or null when the box went away meanwhile;
// the box is marked unfinished when the answer did not end as it should (by default: when it
// has a line). The area then holds what rendering the text in one piece gives, without the
// cost of it: at the end of a long answer that is several frames' worth. waiting(line) shows
// the line in place of the answer while no text has come (the service is asked again).
// waitsForConnection(waiting) says in the placeholder whether the question waits for a
// connection. alive() tells whether the box is still there. While it streams the box is marked
// answering; an answer shown before (one asked for again) gives way to the placeholder at once.
export function streamingBox(box) {
  const { element, area } = box;
  element.classList.add("answering");
  element.classList.remove("unfinished");
  // An answer asked for again starts from the placeholder, as a new one does.
  showPlaceholder(area);
  setAnswerCopyButton(area, () => "");

  const parts = answerParts(md);
  let tailNodes = null;  // what was rendered after the final parts; null: the placeholder is shown
  let shownTail = null;  // and the markup they came from
  let latest = "";
  let frame = 0;
  let waitingShown = false;
  let renderedAgain = 0;  // the size of the part the last frame rendered that is not final
  const alive = () => area.isConnected;
  // Shows the latest text in the answer area, rendering what is not final yet with env; null
  // when the box is gone.
  const render = (env) => {
    if (!alive()) return null;
    const { restart, final, tail } = parts.next(latest);
    renderedAgain = tail.length;
    const tailMarkup = md.render(tail, env);
    // The end of an answer whose last frame showed all of it, with no code to highlight now.
    if (!restart && final === "" && tailMarkup === shownTail) return area;
    // One answer button for the whole stream: it is not replaced under the pointer.
    if (tailNodes === null) setAnswerCopyButton(area, () => latest);
    if (restart || tailNodes === null) area.replaceChildren();
    else for (const node of tailNodes) node.remove();
    area.setAttribute("translate", "no");
    const finished = markupNodes(md.render(final));
    const rest = markupNodes(tailMarkup);
    addCodeCopyButtons(finished);
    addCodeCopyButtons(rest);
    tailNodes = [...rest.childNodes];
    shownTail = tailMarkup;
    area.append(...finished.childNodes, ...tailNodes);
    updateSize();
    keepAnswerInView(area);
    return area;
  };
  // What is not final is rendered again at each frame, and some shapes keep all of an answer
  // in that part: an open code fence, one long paragraph, a reference definition (which makes
  // the whole text render). So a frame renders at most about kRenderedPerFrame characters on
  // average: after rendering a larger part it lets as many frames pass as that part is larger,
  // and the work of a streaming answer stays within a bound per frame, however it is shaped.
  let framesToSkip = 0;
  const paint = () => {
    if (framesToSkip > 0) {
      framesToSkip--;
      frame = requestAnimationFrame(paint);
      return;
    }
    frame = 0;
    render({ plainCode: true });
    framesToSkip = Math.floor(renderedAgain / kRenderedPerFrame);
  };
  return {
    alive,
    // While no text has come, the placeholder says whether the question waits for a
    // connection that earlier answers still hold.
    waitsForConnection(waiting) {
      if (!alive() || tailNodes !== null || waiting === waitingShown) return;
      waitingShown = waiting;
      showPlaceholder(area, waiting);
    },
    show(text) {
      latest = text;
      // The placeholder stays until there is text (thoughts come first and show nothing).
      if (text !== "" && frame === 0) frame = requestAnimationFrame(paint);
    },
    waiting(line) {
      if (tailNodes === null) showFailure(box, line);
    },
    end(text, line, unfinished = line !== null) {
      if (frame !== 0) cancelAnimationFrame(frame);
      frame = 0;
      element.classList.remove("answering");
      element.classList.toggle("unfinished", unfinished);
      if (text === "" && line !== null) {
        showFailure(box, line);
        if (!alive()) return null;
        announce(line);
        return area;
      }
      latest = text;
      if (render({}) === null) return null;
      const said = text === "" ? "" : fillIn("Gemini's answer: {answer}", "{answer}", area.textContent);
      if (line !== null) {
        appendNote(area, line);
        updateSize();
      }
      const spoken = [said, line ?? ""].filter((part) => part !== "").join(" ");
      if (spoken !== "") announce(spoken);
      return area;
    },
  };
}
