// How answers are rendered as Markdown, without the page: markdown-it's options, a limit that
// keeps typographic quotes from costing more than an answer's size, links that say where
// they lead, and formulas.
import { useMath } from "./math.mjs";

// markdown-it pairs typographic quotes within one paragraph in time that grows with the
// square of the quote marks in it: an answer of 150,000 "'a' " froze the window for 36 s, at
// every start, as the history is rendered again. A paragraph with more quote marks than this
// keeps them straight; each paragraph then costs at most a bounded amount per character, so
// an answer renders in time linear in its size. Ordinary prose has a few dozen at most, and
// its look stays (bench/render_bench.mjs measures both).
export const kQuotesPerParagraph = 200;

const kCrowdedInline = "inline_quotes_kept";

// highlight.js takes time that grows with the square of a run of text it cannot place: 64 KiB
// of one unbroken JavaScript line took 2.9 s in the window, 128 KiB of C++-looking words 30 s,
// at every start, as the history is rendered again. So a code block longer than this is
// highlighted in pieces of at most this many characters, cut at line ends, and a line longer
// than a piece (a minified file, a base64 blob) is shown plain: every piece costs at most a
// bounded amount per character, and a block renders in time linear in its size. Blocks up to
// this size (nearly every real one) are highlighted whole, exactly as before.
export const kHighlightPiece = 2048;

const kHtmlEscapes = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };
const escapeHtml = (text) => text.replace(/[&<>"]/g, (c) => kHtmlEscapes[c]);

// The markup of code as highlight(code) gives it ("" for none: markdown-it then escapes the
// code itself), taken piece by piece for a long block; a piece highlight gives nothing for
// is escaped as it stands. The markup's text is always exactly the code.
export function highlightInPieces(code, highlight) {
  if (code.length <= kHighlightPiece) return highlight(code);
  let out = "";
  let piece = "";
  let anyHighlighted = false;
  const flush = () => {
    if (piece === "") return;
    const markup = highlight(piece);
    anyHighlighted ||= markup !== "";
    out += markup !== "" ? markup : escapeHtml(piece);
    piece = "";
  };
  for (let start = 0; start < code.length;) {
    const newline = code.indexOf("\n", start);
    const end = newline < 0 ? code.length : newline + 1;
    const line = code.slice(start, end);
    start = end;
    if (line.length > kHighlightPiece) {
      flush();
      out += escapeHtml(line);
      continue;
    }
    if (piece.length + line.length > kHighlightPiece) flush();
    piece += line;
  }
  flush();
  return anyHighlighted ? out : "";
}

export function quoteMarks(text) {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22 || c === 0x27) count++;
  }
  return count;
}

// A list item whose text starts with "[ ] " or "[x] " is a task: the item is marked (class
// taskItem) and its mark becomes a disabled checkbox, ticked for "x", which a screen reader
// reads as one. The mark is taken off the item's first text tokens (the inline parser may
// have split it at the bracket).
const kTaskMark = /^\[([ xX])\][ \t]/;
function markTaskItems(state) {
  const tokens = state.tokens;
  for (let i = 0; i + 2 < tokens.length; i++) {
    if (tokens[i].type !== "list_item_open" || tokens[i + 1].type !== "paragraph_open") continue;
    const inline = tokens[i + 2];
    const mark = inline.type === "inline" ? kTaskMark.exec(inline.content) : null;
    if (!mark || !inline.children) continue;
    let left = mark[0].length;
    const children = inline.children;
    while (left > 0 && children.length > 0 && children[0].type === "text") {
      const text = children[0];
      const taken = Math.min(left, text.content.length);
      text.content = text.content.slice(taken);
      left -= taken;
      if (text.content === "") children.shift();
    }
    if (left > 0) continue;  // the mark was not plain text: the item stays as written
    const box = new state.Token("html_inline", "", 0);
    box.content = `<input type="checkbox" class="taskBox" disabled${mark[1] === " " ? "" : " checked"}>`;
    children.unshift(box);
    tokens[i].attrJoin("class", "taskItem");
  }
}

// The answers' renderer, made with markdownit (the library's constructor): raw HTML shown as
// text, typographic replacements, no linkify, fenced code through highlight(code, language)
// (in pieces: highlightInPieces) unless the render's env has plainCode set (then escaped as it
// stands, in the same elements).
// Every link carries its own address as its title, shown on hover before it is followed, as
// an answer's link text (and its Markdown title) can say anything. With typeset (see
// math.mjs), formulas are typeset.
export function answerRenderer(markdownit, highlight, typeset = null) {
  const md = markdownit({
    html: false,
    typographer: true,
    linkify: false,
    highlight: (code, language, attrs) => highlightInPieces(code, (piece) => highlight(piece, language, attrs)),
  });
  if (typeset) useMath(md, typeset);
  // The quotes rule passes over every token that is not "inline"; the crowded paragraphs are
  // renamed for that one rule only.
  md.core.ruler.before("smartquotes", "crowded_quotes_hide", (state) => {
    for (const token of state.tokens) {
      if (token.type === "inline" && quoteMarks(token.content) > kQuotesPerParagraph) token.type = kCrowdedInline;
    }
  });
  md.core.ruler.after("smartquotes", "crowded_quotes_show", (state) => {
    for (const token of state.tokens) {
      if (token.type === kCrowdedInline) token.type = "inline";
    }
  });
  md.core.ruler.after("inline", "task_items", markTaskItems);
  const linkOpen = md.renderer.rules.link_open || ((tokens, i, options, env, self) => self.renderToken(tokens, i, options));
  md.renderer.rules.link_open = (tokens, i, options, env, self) => {
    tokens[i].attrSet("title", tokens[i].attrGet("href") ?? "");
    return linkOpen(tokens, i, options, env, self);
  };
  const fence = md.renderer.rules.fence;
  md.renderer.rules.fence = (tokens, i, options, env, self) =>
    fence(tokens, i, env && env.plainCode ? { ...options, highlight: null } : options, env, self);
  return md;
}
