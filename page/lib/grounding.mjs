// What the service tells about where a grounded answer comes from: the web sources Google
// Search found, the answer's segments each source supports, the Search Suggestions its terms
// require beside the answer, and the links of the question it could or could not read. All
// of it comes from outside: nothing here is ever taken as markup, and only http and https
// addresses are kept.
import { isPlainObject } from "./json.mjs";

// An address that may be opened: http or https, parsed as a whole, or null.
export function openableAddress(value) {
  if (typeof value !== "string" || value.length > 8192) return null;
  let url;
  try {
    url = new URL(value);
  } catch (_) {
    return null;
  }
  return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
}

// A source's shown name: its title, else its address's host.
function sourceTitle(title, uri) {
  const given = typeof title === "string" ? title.trim().slice(0, 300) : "";
  return given !== "" ? given : new URL(uri).host;
}

// groundingMetadata as { sources, supports, suggestions, queries }:
//   sources      [{ title, uri } | null], one per grounding chunk in its order (null for a
//                chunk that is no web source with an openable address), so indices still match
//   supports     [{ start, end, sources }]: byte offsets into the answer's UTF-8 text and the
//                indices of the sources that back it (only those that exist and are openable)
//   suggestions  the searchEntryPoint's renderedContent (HTML, shown only in a frame that runs
//                no script), "" when none
//   queries      the searches the service ran
// Anything missing or malformed leaves its part empty; null when there is no grounding at all.
export function readGrounding(metadata) {
  if (!isPlainObject(metadata)) return null;
  const chunks = Array.isArray(metadata.groundingChunks) ? metadata.groundingChunks : [];
  const sources = chunks.map((chunk) => {
    const web = isPlainObject(chunk) && isPlainObject(chunk.web) ? chunk.web : null;
    const uri = web ? openableAddress(web.uri) : null;
    return uri ? { title: sourceTitle(web.title, uri), uri } : null;
  });
  const supports = [];
  for (const support of Array.isArray(metadata.groundingSupports) ? metadata.groundingSupports : []) {
    if (!isPlainObject(support) || !isPlainObject(support.segment)) continue;
    const { startIndex = 0, endIndex } = support.segment;
    if (!Number.isInteger(startIndex) || !Number.isInteger(endIndex) || startIndex < 0 || endIndex <= startIndex) continue;
    const indices = Array.isArray(support.groundingChunkIndices) ? support.groundingChunkIndices : [];
    const backed = [...new Set(indices.filter((i) => Number.isInteger(i) && i >= 0 && i < sources.length && sources[i]))];
    if (backed.length > 0) supports.push({ start: startIndex, end: endIndex, sources: backed });
  }
  const entry = isPlainObject(metadata.searchEntryPoint) ? metadata.searchEntryPoint : null;
  const suggestions = entry && typeof entry.renderedContent === "string" ? entry.renderedContent : "";
  const queries = (Array.isArray(metadata.webSearchQueries) ? metadata.webSearchQueries : [])
    .filter((q) => typeof q === "string" && q !== "");
  if (sources.length === 0 && supports.length === 0 && suggestions === "" && queries.length === 0) return null;
  return { sources, supports, suggestions, queries };
}

// The string index in `text` that `bytes` UTF-8 bytes from its start reach: an offset inside
// a character's bytes reaches the end of that character, one past the text its end.
export function indexOfByte(text, bytes) {
  let counted = 0;
  let index = 0;
  while (index < text.length && counted < bytes) {
    const code = text.codePointAt(index);
    counted += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    index += code >= 0x10000 ? 2 : 1;
  }
  return index;
}

// The sources of the shown answer, numbered from 1 in the order they were first cited (then
// the rest), and the answer's Markdown with a citation mark after each supported segment:
// "[1]" linking to its source. A mark never goes inside a word, a code span or a fence; one
// whose segment ends past the text goes at its end. Returns { text, cited: [{ n, title, uri }] }.
export function citedAnswer(text, grounding) {
  if (!grounding) return { text, cited: [] };
  const numbers = new Map();
  const number = (i) => {
    if (!numbers.has(i)) numbers.set(i, numbers.size + 1);
    return numbers.get(i);
  };
  const marks = new Map();  // string index -> source indices
  for (const support of [...grounding.supports].sort((a, b) => a.end - b.end)) {
    const at = safeMarkIndex(text, indexOfByte(text, support.end));
    const list = marks.get(at) ?? [];
    for (const i of support.sources) if (!list.includes(i)) list.push(i);
    marks.set(at, list);
  }
  let out = "";
  let from = 0;
  for (const at of [...marks.keys()].sort((a, b) => a - b)) {
    out += text.slice(from, at);
    out += marks.get(at).map((i) => `[[${number(i)}]](${markdownAddress(grounding.sources[i].uri)})`).join("");
    from = at;
  }
  out += text.slice(from);
  grounding.sources.forEach((s, i) => s && number(i));
  const cited = [...numbers].map(([i, n]) => ({ n, ...grounding.sources[i] })).sort((a, b) => a.n - b.n);
  return { text: out, cited };
}

// Where a mark may stand at or after `index`: not inside a word (it moves to the word's end)
// and not inside a code span or fenced block (it moves past it).
function safeMarkIndex(text, index) {
  let at = Math.min(index, text.length);
  for (const [start, end] of codeRanges(text)) {
    if (at > start && at < end) at = end;
  }
  while (at < text.length && /[\p{L}\p{N}_]/u.test(text[at]) && at > 0 && /[\p{L}\p{N}_]/u.test(text[at - 1])) at++;
  return at;
}

// The [start, end) string ranges of fenced blocks (a fence left open runs to the end) and of
// inline code spans outside them.
function codeRanges(text) {
  const ranges = [];
  let open = null;  // [start, fence marker]
  for (const line of text.matchAll(/^.*(?:\n|$)/gm)) {
    if (line[0] === "") break;
    const fence = /^ {0,3}(`{3,}|~{3,})/.exec(line[0]);
    if (open === null && fence) open = [line.index, fence[1]];
    else if (open !== null && fence && fence[1][0] === open[1][0] && fence[1].length >= open[1].length) {
      ranges.push([open[0], line.index + line[0].length]);
      open = null;
    }
  }
  if (open !== null) ranges.push([open[0], text.length]);
  for (const m of text.matchAll(/(`+)(?!`)[\s\S]*?(?<!`)\1(?!`)/g)) {
    if (!ranges.some(([s, e]) => m.index >= s && m.index < e)) ranges.push([m.index, m.index + m[0].length]);
  }
  return ranges;
}

// An address as a Markdown link destination: URL.href has already escaped blanks, quotes and
// angle brackets; parentheses would end the destination.
function markdownAddress(uri) {
  return uri.replace(/\(/g, "%28").replace(/\)/g, "%29");
}

// The service's reasons for a link of the question it did not read, by urlRetrievalStatus.
export const kUnreadLinkReasons = ["URL_RETRIEVAL_STATUS_ERROR", "URL_RETRIEVAL_STATUS_PAYWALL", "URL_RETRIEVAL_STATUS_UNSAFE"];

// urlContextMetadata as the links the service could not read: [{ url, status }] with status
// one of kUnreadLinkReasons; the address is kept as text (it is only ever shown).
export function unreadLinks(metadata) {
  const entries = isPlainObject(metadata) && Array.isArray(metadata.urlMetadata) ? metadata.urlMetadata : [];
  return entries
    .filter((e) => isPlainObject(e) && typeof e.retrievedUrl === "string" && kUnreadLinkReasons.includes(e.urlRetrievalStatus))
    .map((e) => ({ url: e.retrievedUrl.slice(0, 2048), status: e.urlRetrievalStatus }));
}

// Whether a question holds an http(s) address, which the service can read when asked to.
export function holdsLinks(text) {
  return typeof text === "string" && /\bhttps?:\/\/[^\s<>"]+/i.test(text);
}
