// The question field without the page: which key sends, what Up brings back, how tall it is.
import { replayExchanges } from "./conversation.mjs";

// Whether a keypress sends the question: Enter alone does; Shift+Enter starts a new line, and
// an Enter that ends an input method's composition only commits the composed text.
export function sendsQuestion(event, composing) {
  return event.key === "Enter" && !event.shiftKey && !event.isComposing && !composing;
}

// The newest question that a stored history shows ("" when it shows none), for Up after a
// restart.
export function lastQuestion(history) {
  const shown = replayExchanges(history);
  return shown.length > 0 ? shown[shown.length - 1].question : "";
}

// The field's height for text of contentHeight (its scroll height, padding included): it grows
// line by line up to maxLines, and beyond that keeps that height and scrolls.
export function fieldHeight(contentHeight, lineHeight, padding, maxLines) {
  const tallest = padding + lineHeight * maxLines;
  return contentHeight > tallest ? { height: tallest, scrolls: true } : { height: contentHeight, scrolls: false };
}
