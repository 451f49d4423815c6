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

export function quoteMarks(text) {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22 || c === 0x27) count++;
  }
  return count;
}

// The answers' renderer, made with markdownit (the library's constructor): raw HTML shown as
// text, typographic replacements, no linkify, fenced code through highlight(code, language)
// unless the render's env has plainCode set (then escaped as it stands, in the same elements).
// Every link carries its own address as its title, shown on hover before it is followed, as
// an answer's link text (and its Markdown title) can say anything. With typeset (see
// math.mjs), formulas are typeset.
export function answerRenderer(markdownit, highlight, typeset = null) {
  const md = markdownit({ html: false, typographer: true, linkify: false, highlight });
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
