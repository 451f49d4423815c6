// Documents in questions, without the page: which files are taken as documents, what their
// bytes must show, the parts a question carries them in, and how the stored history keeps
// them within its size. A document names itself in its parts, so that the history, Retry and
// the replay after a restart know it with nothing kept beside the parts.
import { isPlainObject } from "./json.mjs";

// The service takes a PDF of up to 50 MB inline. A text goes as text: 5 MB is about a million
// tokens, as much as the largest models take in at all.
export const kLargestPdfBytes = 50 * 1000 * 1000;
export const kLargestTextBytes = 5 * 1000 * 1000;

// Names a picture goes by: such a file is the pictures' (ui/attach.mjs), refused there when
// it is none the service reads.
const kPictureExtensions = new Set(["png", "jpg", "jpeg", "jfif", "webp", "heic", "heif", "gif", "bmp", "tif", "tiff",
  "svg", "avif", "ico"]);

// Plain text, Markdown, CSV and source files. A name without an extension (Makefile, README)
// is taken as text when its bytes are.
const kTextExtensions = new Set([
  "txt", "text", "md", "markdown", "mdown", "mkd", "rst", "adoc", "asciidoc", "org", "tex", "bib", "csv", "tsv", "log",
  "json", "jsonl", "ndjson", "xml", "yaml", "yml", "toml", "ini", "cfg", "conf", "properties", "env", "html", "htm",
  "xhtml", "css", "scss", "sass", "less", "js", "mjs", "cjs", "jsx", "ts", "mts", "cts", "tsx", "vue", "svelte", "py",
  "pyi", "rb", "pl", "pm", "php", "lua", "r", "jl", "sh", "bash", "zsh", "fish", "ps1", "bat", "cmd", "c", "h", "cc",
  "cpp", "cxx", "hpp", "hh", "hxx", "ino", "m", "mm", "java", "kt", "kts", "scala", "groovy", "gradle", "go", "rs",
  "swift", "cs", "fs", "vb", "dart", "ex", "exs", "erl", "hrl", "hs", "elm", "clj", "cljs", "edn", "lisp", "el", "scm",
  "ml", "mli", "nim", "zig", "v", "sv", "vhd", "sql", "graphql", "proto", "cmake", "mk", "make", "diff", "patch", "asm",
  "s", "srt", "vtt", "po", "pot", "desktop", "service", "in", "am", "ac", "gitignore", "editorconfig",
]);

// The extension of a file's name, in lower case, or "" for none (a leading dot starts a
// hidden file's name, no extension).
export function extensionOf(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : "";
}

// Whether a file goes to the pictures: by its name, or by the type the desktop gave it.
export function goesAsPicture(name, type = "") {
  return kPictureExtensions.has(extensionOf(name)) || type.startsWith("image/");
}

// What a document's name says it is: "pdf", "text", "either" (no extension: its bytes decide),
// or null for a type that is not taken.
export function declaredKind(name) {
  const extension = extensionOf(name);
  if (extension === "pdf") return "pdf";
  if (extension === "") return "either";
  return kTextExtensions.has(extension) ? "text" : null;
}

// How a refusal names a file's type: its extension in capitals, else the desktop's type, else
// null (the page says "unknown").
export function typeName(name, type = "") {
  const extension = extensionOf(name);
  if (extension !== "") return extension.toUpperCase();
  return type !== "" ? type : null;
}

function isPdf(bytes) {
  return bytes.length >= 5 && String.fromCharCode(...bytes.subarray(0, 5)) === "%PDF-";
}

// The text in bytes when they are UTF-8 without NUL characters (a byte-order mark is dropped),
// or null.
export function plainText(bytes) {
  let text;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch (_) {
    return null;
  }
  return text.includes("\0") ? null : text;
}

// A document read from a file of this name (declaredKind not null) with these bytes: { kind:
// "pdf" } or { kind: "text", text }, or { refused } with why: "notPdf" (named a PDF, is none),
// "notText" (named text, or unnamed, and not UTF-8 without NULs), "tooLarge" (with the limit).
// What the name says is checked against the bytes; neither is trusted alone.
export function readDocument(name, bytes) {
  const declared = declaredKind(name);
  const pdf = declared === "pdf" || (declared === "either" && isPdf(bytes));
  if (pdf) {
    if (!isPdf(bytes)) return { refused: "notPdf" };
    if (bytes.length > kLargestPdfBytes) return { refused: "tooLarge", limit: kLargestPdfBytes };
    return { kind: "pdf" };
  }
  if (bytes.length > kLargestTextBytes) return { refused: "tooLarge", limit: kLargestTextBytes };
  const text = plainText(bytes);
  if (text === null) return { refused: "notText" };
  return { kind: "text", text };
}

function escaped(value) {
  return String(value).replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    .replace(/\n/g, "&#10;").replace(/\r/g, "&#13;");
}

function unescaped(value) {
  return value.replace(/&#13;/g, "\r").replace(/&#10;/g, "\n").replace(/&gt;/g, ">").replace(/&lt;/g, "<")
    .replace(/&quot;/g, "\"").replace(/&amp;/g, "&");
}

const kPdfType = "application/pdf";

function tag({ name, size, type }, { kept = true, closed = false } = {}) {
  const typed = type ? ` type="${escaped(type)}"` : "";
  return `<document name="${escaped(name)}" size="${Math.max(0, Math.floor(size))}"${typed}${kept ? "" : " kept=\"no\""}${closed ? "/" : ""}>`;
}

const kTag = /^<document name="([^"]*)" size="(\d+)"(?: type="([^"]*)")?( kept="no")?(\/?)>/;
const kEnd = "\n</document>";

// The parts a document goes as: a PDF as its name and then its bytes (inlineData); a text as
// one text part that names it around its text. document: { name, size, kind, data } (data:
// the PDF in base64) or { name, size, kind: "text", text }.
export function documentParts(document) {
  if (document.kind === "pdf") {
    return [{ text: tag({ name: document.name, size: document.size, type: kPdfType }, { closed: true }) },
      { inlineData: { mimeType: kPdfType, data: document.data } }];
  }
  return [{ text: `${tag(document)}\n${document.text}${kEnd}` }];
}

// The document a part names ({ name, size, type, kept, whole }: whole when the part holds the
// text itself), or null for a part of any other kind.
function namedIn(part) {
  if (!isPlainObject(part) || typeof part.text !== "string" || isPlainObject(part.inlineData)) return null;
  const found = kTag.exec(part.text);
  if (!found) return null;
  const closed = found[5] === "/";
  if (!closed && !part.text.endsWith(kEnd)) return null;
  return { name: unescaped(found[1]), size: Number(found[2]), type: found[3] === undefined ? "" : unescaped(found[3]),
    kept: found[4] === undefined, whole: !closed };
}

// Whether a part is one of a document's (its name, its text, or a PDF's bytes).
export function isDocumentPart(part, previous = null) {
  if (namedIn(part) !== null) return true;
  return isPlainObject(part) && isPlainObject(part.inlineData) && part.inlineData.mimeType === kPdfType &&
    namedIn(previous) !== null;
}

// The documents of a history entry, in order, as { name, size, type, kept } (kept false once
// the history had no room for it); entries of other shapes hold none.
export function entryDocuments(entry) {
  const parts = isPlainObject(entry) && Array.isArray(entry.parts) ? entry.parts : [];
  const documents = [];
  for (let i = 0; i < parts.length; i++) {
    const named = namedIn(parts[i]);
    if (named === null) continue;
    let kept = named.kept;
    if (!named.whole && named.type === kPdfType && kept) {
      const next = parts[i + 1];
      kept = isPlainObject(next) && isPlainObject(next.inlineData) && next.inlineData.mimeType === kPdfType;
    }
    documents.push({ name: named.name, size: named.size, type: named.type, kept });
  }
  return documents;
}

function isPicturePart(part) {
  return isPlainObject(part) && isPlainObject(part.inlineData) && part.inlineData.mimeType !== kPdfType;
}

function partBytes(part) {
  return JSON.stringify(part).length + 1;
}

// The history with its oldest pictures and documents left out until at least excess bytes of
// stored text are freed: a picture goes whole (each frees at least its data); a document stays
// as its name with kept="no" in place of its text or its bytes, so that the replay shows it
// and the model reads that it was there. A question that held only pictures keeps an empty
// text, so that every entry still has a part. Returns the history (entries not changed are the
// same objects) and how many pictures and documents went.
export function withoutOldestAttachments(history, excess) {
  let freed = 0;
  let dropped = 0;
  const kept = history.map((entry) => {
    if (freed >= excess || !isPlainObject(entry) || !Array.isArray(entry.parts)) return entry;
    const parts = [];
    let changed = false;
    for (let i = 0; i < entry.parts.length; i++) {
      const part = entry.parts[i];
      const named = freed < excess ? namedIn(part) : null;
      if (named !== null && named.kept && (named.whole || isDocumentPart(entry.parts[i + 1], part))) {
        const note = { text: tag(named, { kept: false, closed: true }) };
        freed += partBytes(part) - partBytes(note) + (named.whole ? 0 : partBytes(entry.parts[i + 1]));
        parts.push(note);
        if (!named.whole) i++;
        dropped++;
        changed = true;
        continue;
      }
      if (freed < excess && isPicturePart(part)) {
        freed += partBytes(part);
        dropped++;
        changed = true;
        continue;
      }
      parts.push(part);
    }
    if (!changed) return entry;
    return { ...entry, parts: parts.length > 0 ? parts : [{ text: "" }] };
  });
  return { history: kept, dropped };
}
