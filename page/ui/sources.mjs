// Where an answer came from, under it: the web sources Google Search found (each a link, which
// the engine opens in the desktop's browser, as every link of the page), with citation marks in
// the answer's text, and the links of the question the service could not read. All of it is
// the service's data: shown as text and checked addresses, never as markup.
import { citedAnswer, readGrounding, unreadLinks } from "../lib/grounding.mjs";
import { fill } from "../lib/text.mjs";
import { translate } from "./text.mjs";

// The answer's Markdown with its citation marks, and what goes under it, for the stored
// sources ({ groundingMetadata, urlContextMetadata }, either missing or malformed).
export function groundedAnswer(text, sources = {}) {
  const grounding = readGrounding(sources.groundingMetadata);
  const { text: marked, cited } = citedAnswer(text, grounding);
  return { text: marked, cited, suggestions: grounding ? grounding.suggestions : "", unread: unreadLinks(sources.urlContextMetadata) };
}

// The Search Suggestions (the service's renderedContent: markup with its own styles for light
// and dark) in a frame that runs none of its scripts and has an origin of its own, so nothing
// in it reaches the page. A click on a suggestion navigates the frame, or opens a window with
// allow-popups; the engine sends either to the desktop's browser (http and https only) and
// keeps the frame as it is.
function suggestionsFrame(markup) {
  const frame = document.createElement("iframe");
  frame.className = "searchSuggestions";
  frame.setAttribute("sandbox", "allow-popups");
  frame.setAttribute("referrerpolicy", "no-referrer");
  frame.setAttribute("translate", "no");
  frame.title = translate("Google Search Suggestions");
  frame.srcdoc = markup;
  return frame;
}

// Why the service did not read a link, by its urlRetrievalStatus.
function unreadReason(status) {
  switch (status) {
    case "URL_RETRIEVAL_STATUS_PAYWALL": return translate("it is behind a paywall");
    case "URL_RETRIEVAL_STATUS_UNSAFE": return translate("it was judged unsafe");
  }
  return translate("it could not be retrieved");
}

// Puts the lists of grounded (groundedAnswer's) at the end of area: nothing when both are
// empty.
export function appendSources(area, grounded) {
  const { cited, suggestions, unread } = grounded;
  if (cited.length > 0) {
    const list = document.createElement("div");
    list.className = "answerSources";
    list.setAttribute("translate", "yes");
    const heading = document.createElement("div");
    heading.className = "sourcesHeading";
    heading.textContent = translate("Sources");
    const items = document.createElement("ol");
    for (const { n, title, uri } of cited) {
      const item = document.createElement("li");
      item.value = n;
      const link = document.createElement("a");
      link.href = uri;
      link.title = uri;
      link.textContent = title;
      link.setAttribute("translate", "no");
      item.append(link);
      items.append(item);
    }
    list.append(heading, items);
    area.append(list);
  }
  if (suggestions !== "") area.append(suggestionsFrame(suggestions));
  for (const { url, status } of unread) {
    const line = document.createElement("div");
    line.className = "answerNote unreadLink";
    line.setAttribute("translate", "yes");
    // The reason first: the address is the service's text and may hold anything.
    const said = fill(translate("Gemini could not read {url}: {reason}."), "{reason}", unreadReason(status));
    line.textContent = fill(said, "{url}", url);
    area.append(line);
  }
}
