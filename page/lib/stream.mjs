// An answer's Markdown as it streams in, in parts: the blocks that nothing written later can
// change are rendered once and kept, and only the rest is rendered again at each frame, so the
// work of a frame follows the last block, not the whole answer.
//
// A top-level block is final once the block parser, reading the text so far, starts a later
// top-level block on a complete line. Where a block ends is settled by the lines up to the one
// that starts the next (a fence still open holds every later line, so nothing after it starts
// a block; a list's next item continues the list, so it starts none); only that line must be
// whole, as its first characters could still become a list item's marker ("2" of "2. b"). One
// thing written later reaches back: a link reference definition, which may define a label used
// anywhere. Once the text holds one, every frame renders the whole text. Text with carriage
// returns or NUL characters is rendered whole as well (the parser sees it normalised, so its
// lines would not be the text's).

// The end of the final part of text, from offset from on (where a block starts): the start of
// the last top-level block after the first that begins on a complete line, or from when none
// does; null when the text from there on holds a reference definition or characters that the
// parser rewrites before it reads lines.
export function finalPartEnd(md, text, from) {
  const rest = text.slice(from);
  if (/[\r\0]/.test(rest)) return null;
  const env = {};
  const tokens = [];
  md.block.parse(rest, md, env, tokens);
  if (env.references && Object.keys(env.references).length > 0) return null;

  const lineStarts = [0];
  for (let at = rest.indexOf("\n"); at >= 0; at = rest.indexOf("\n", at + 1)) lineStarts.push(at + 1);
  let end = 0;
  for (const token of tokens) {
    if (token.level !== 0 || token.nesting < 0 || !token.map) continue;
    const line = token.map[0];
    const complete = line + 1 < lineStarts.length;
    if (line > 0 && complete) end = lineStarts[line];
  }
  return from + end;
}

// The parts of one answer as it streams in. next(text), with the text so far, tells what to
// show: `restart` when what was shown before no longer holds (the text does not continue the
// final parts handed out, or it is rendered whole), `final` the text of the newly final blocks
// (rendered once, after the final ones before it, and kept; may be empty), `tail` the rest,
// rendered again at every call. The final parts and the tail, each rendered on its own and
// joined in order, render as the whole text does.
export function answerParts(md) {
  let done = "";  // the text of the final parts handed out so far
  let whole = false;
  return {
    next(text) {
      const restart = !text.startsWith(done);
      if (restart) done = "";
      if (!whole) {
        const end = finalPartEnd(md, text, done.length);
        if (end !== null) {
          const final = text.slice(done.length, end);
          done = text.slice(0, end);
          return { restart, final, tail: text.slice(end) };
        }
        whole = true;
      }
      done = "";
      return { restart: true, final: "", tail: text };
    },
  };
}
