// Mathematics in answers, without the page: where a formula stands in Markdown, and how one
// is typeset. Formulas are written $…$ or \(…\) within a line, $$…$$ or \[…\] on lines of
// their own (or within one); everything else with a dollar sign stays text.
//
// A dollar sign is mostly money or a shell variable ("it costs $5 or $10", "$HOME/$USER"), so
// $…$ counts only as TeX writes it: the opening $ is followed by a character that is no blank,
// the next $ (the only one that can close it) follows one that is no blank and is not followed
// by a letter or a digit, and no backtick (a code span) stands between them. Code spans and
// code blocks are never read for formulas.

const kDollar = 0x24;
const kBackslash = 0x5c;

function isBlank(code) {
  return code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0d;
}

function isWordChar(code) {
  return (code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a);
}

// The place of the first `close` in text at or after from that no backslash escapes, or -1.
function findClosing(text, from, close) {
  for (let at = text.indexOf(close, from); at >= 0; at = text.indexOf(close, at + 1)) {
    let backslashes = 0;
    for (let i = at - 1; i >= from && text.charCodeAt(i) === kBackslash; i--) backslashes++;
    if (backslashes % 2 === 0) return at;
  }
  return -1;
}

// The place of the first close (\\) or \\]) in src at or after from, or -1. Each opener would
// search to the end of a text that has no closing at all, so what a search found is kept for the
// openers after it: a paragraph of "\\(" alone is read in time linear in its length.
const lastSearch = new Map();
function nextClosing(src, from, close) {
  const last = lastSearch.get(close);
  if (last && last.src === src && last.from <= from && (last.at === -1 || last.at >= from)) return last.at;
  const at = src.indexOf(close, from);
  lastSearch.set(close, { src, from, at });
  return at;
}

// The formula that starts at pos of src, as { tex, display, end } (end: the place after its
// closing delimiter), or null when none starts there.
export function formulaAt(src, pos) {
  const code = src.charCodeAt(pos);
  if (code === kBackslash) {
    const next = src[pos + 1];
    if (next !== "(" && next !== "[") return null;
    const close = next === "(" ? "\\)" : "\\]";
    const at = nextClosing(src, pos + 2, close);
    if (at < 0 || src.slice(pos + 2, at).trim() === "") return null;
    return { tex: src.slice(pos + 2, at), display: next === "[", end: at + 2 };
  }
  if (code !== kDollar) return null;
  if (src.charCodeAt(pos + 1) === kDollar) {
    const at = findClosing(src, pos + 2, "$$");
    if (at < 0 || src.slice(pos + 2, at).trim() === "") return null;
    return { tex: src.slice(pos + 2, at), display: true, end: at + 2 };
  }
  if (pos + 1 >= src.length || isBlank(src.charCodeAt(pos + 1))) return null;
  const at = findClosing(src, pos + 1, "$");
  if (at < 0 || isBlank(src.charCodeAt(at - 1)) || isWordChar(src.charCodeAt(at + 1))) return null;
  const tex = src.slice(pos + 1, at);
  if (tex.includes("`")) return null;
  return { tex, display: false, end: at + 1 };
}

// A block of display mathematics, read as a fenced code block is: from a line that begins with
// $$ (or \\[) to the next line that ends with $$ (or \\]), every line between belonging to it
// (a formula's lines may begin with "- " or "1."), or to the end of its container when none
// ends it. A line that closes the formula and goes on holds formulas within a paragraph
// instead. Like a fence, an open block holds every later line, so no later text changes where
// a block before it ends (stream.mjs relies on that).
function mathBlock(state, startLine, endLine, silent) {
  if (state.sCount[startLine] - state.blkIndent >= 4) return false;
  const lineText = (line) => state.src.slice(state.bMarks[line] + state.tShift[line], state.eMarks[line]);
  const first = lineText(startLine);
  const opening = first.slice(0, 2);
  if (opening !== "$$" && opening !== "\\[") return false;
  const close = opening === "$$" ? "$$" : "\\]";
  const closedAt = first.indexOf(close, 2);
  if (closedAt >= 0 && first.slice(closedAt + close.length).trim() !== "") return false;
  if (silent) return true;

  const lines = [];
  let line = startLine;
  let closed = closedAt >= 0;
  if (closed) {
    lines.push(first.slice(2, closedAt));
  } else {
    lines.push(first.slice(2));
    for (line = startLine + 1; line < endLine; line++) {
      const text = lineText(line);
      // A line that is not blank and is indented less than the block ends its container.
      if (text !== "" && state.sCount[line] < state.blkIndent) break;
      const end = text.trimEnd();
      if (end.endsWith(close)) {
        lines.push(end.slice(0, -close.length));
        closed = true;
        break;
      }
      lines.push(state.src.slice(state.bMarks[line], state.eMarks[line]));
    }
    if (!closed) line--;
  }
  const token = state.push("math_block", "math", 0);
  token.block = true;
  token.content = lines.join("\n");
  token.markup = opening;
  token.meta = { closed };
  token.map = [startLine, line + 1];
  state.line = line + 1;
  return true;
}

function mathInline(state, silent) {
  const formula = formulaAt(state.src, state.pos);
  if (!formula) return false;
  if (!silent) {
    const token = state.push(formula.display ? "math_inline_display" : "math_inline", "math", 0);
    token.content = formula.tex;
    token.markup = state.src.slice(state.pos, state.pos + 2);
  }
  state.pos = formula.end;
  return true;
}

// Teaches md (a markdown-it renderer) the formulas; typeset(tex, display) gives a formula's
// markup, or null when it does not parse, and then the formula is shown as it was written.
export function useMath(md, typeset) {
  md.block.ruler.before("fence", "math_block", mathBlock, { alt: ["paragraph", "reference", "blockquote", "list"] });
  // Before the escapes, which would take \( and \[ for an escaped bracket.
  md.inline.ruler.before("escape", "math_inline", mathInline);
  const escape = md.utils.escapeHtml;
  const written = (tokens, i) => {
    const token = tokens[i];
    const open = token.markup === "\\(" || token.markup === "\\[" ? token.markup : token.markup.startsWith("$$") ? "$$" : "$";
    const close = open === "\\(" ? "\\)" : open === "\\[" ? "\\]" : open;
    return escape(open + token.content + close);
  };
  md.renderer.rules.math_inline = (tokens, i) => typeset(tokens[i].content, false) ?? written(tokens, i);
  md.renderer.rules.math_inline_display = (tokens, i) => typeset(tokens[i].content, true) ?? written(tokens, i);
  md.renderer.rules.math_block = (tokens, i) => {
    const token = tokens[i];
    const shown = token.meta.closed && token.content.trim() !== "" ? typeset(token.content, true) : null;
    if (shown !== null) return `<div class="mathBlock">${shown}</div>\n`;
    const close = !token.meta.closed ? "" : token.markup === "$$" ? "$$" : "\\]";
    return `<p class="mathSource">${escape(token.markup + token.content + close)}</p>\n`;
  };
  return md;
}

// KaTeX's options for answers: nothing that reaches out or runs (trust off: no links, no
// classes or styles of the answer's choosing), sizes and macro expansion bounded so that a
// formula cannot flood the window or stall it, and a formula that does not parse is refused
// (null) rather than shown in red.
export const kMathOptions = Object.freeze({
  throwOnError: true,
  trust: false,
  strict: "ignore",
  maxSize: 20,
  maxExpand: 1000,
  output: "htmlAndMathml",
});

// The typeset(tex, display) of useMath, made with katex (the library's object).
export function katexTypesetter(katex) {
  return (tex, display) => {
    try {
      return katex.renderToString(tex, { ...kMathOptions, displayMode: display });
    } catch (_) {
      return null;
    }
  };
}
