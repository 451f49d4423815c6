// Pictures in questions, without the page: which files are pictures the service reads, how
// large one may be sent, how a question carries them, and how the stored history makes room
// when pictures would make it too large to keep.
import { isPlainObject } from "./json.mjs";
import { isSound } from "./voice.mjs";

// A picture larger than this on its long side, or in bytes, is scaled down (as a JPEG of about
// this quality) before it is sent: the service scales larger ones down itself, so the bytes
// would buy nothing but a slower request and a larger history.
export const kLongestSide = 1568;
export const kLargestBytes = 3 * 1000 * 1000;
export const kScaledQuality = 0.85;

const kBrands = { heic: "image/heic", heix: "image/heic", heim: "image/heic", heis: "image/heic",
  hevc: "image/heic", hevx: "image/heic", hevm: "image/heic", hevs: "image/heic",
  mif1: "image/heif", msf1: "image/heif", heif: "image/heif" };

function ascii(bytes, from, to) {
  return String.fromCharCode(...bytes.subarray(from, to));
}

// The picture type the first bytes of a file show (at least 16 of them), or null for any
// other file. What a file's name or the desktop says about it is not trusted.
export function pictureType(bytes) {
  if (bytes.length >= 8 && bytes[0] === 0x89 && ascii(bytes, 1, 8) === "PNG\r\n\x1a\n") return "image/png";
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return "image/jpeg";
  if (bytes.length >= 12 && ascii(bytes, 0, 4) === "RIFF" && ascii(bytes, 8, 12) === "WEBP") return "image/webp";
  if (bytes.length >= 12 && ascii(bytes, 4, 8) === "ftyp") {
    // The major brand names the file's kind (an AVIF picture lists mif1 among its compatible
    // brands too); only a generic one lets a compatible brand decide.
    const major = ascii(bytes, 8, 12);
    if (kBrands[major]) return kBrands[major];
    if (major === "avif" || major === "avis") return null;
    const boxEnd = Math.min(bytes.length, (bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]) >>> 0);
    for (let at = 16; at + 4 <= boxEnd; at += 4) {
      const compatible = kBrands[ascii(bytes, at, at + 4)];
      if (compatible === "image/heic") return compatible;
    }
  }
  return null;
}

// The size a picture of width by height is sent at: within kLongestSide on its long side,
// its proportions kept, never enlarged.
export function sentSize(width, height) {
  const longest = Math.max(width, height);
  if (longest <= kLongestSide) return { width, height };
  const scale = kLongestSide / longest;
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// Whether a picture must be made smaller before it is sent.
export function mustShrink(width, height, bytes) {
  return Math.max(width, height) > kLongestSide || bytes > kLargestBytes;
}

// The parts of a question: its pictures ({ mimeType, data }, data in base64) first, as the
// service reads a question best, then the parts of its documents (between), then its text; a
// question of pictures or documents alone has no text part.
export function questionParts(pictures, text, between = []) {
  const parts = pictures.map(({ mimeType, data }) => ({ inlineData: { mimeType, data } }));
  parts.push(...between);
  if (text !== "" || parts.length === 0) parts.push({ text });
  return parts;
}

// The pictures of a history entry, in order, as { mimeType, data }; entries of other shapes
// hold none, and neither a document's bytes (a PDF) nor a spoken question's recording are.
export function entryPictures(entry) {
  const parts = isPlainObject(entry) && Array.isArray(entry.parts) ? entry.parts : [];
  const pictures = [];
  for (const part of parts) {
    const inline = isPlainObject(part) ? part.inlineData : undefined;
    if (isPlainObject(inline) && typeof inline.mimeType === "string" && typeof inline.data === "string" &&
        inline.mimeType !== "application/pdf" && !isSound(inline.mimeType)) {
      pictures.push({ mimeType: inline.mimeType, data: inline.data });
    }
  }
  return pictures;
}

// The most pixels a picture may have to be taken at all. Drawing one decodes every pixel into
// memory (four bytes each), so a small file declaring a vast picture would otherwise grow the
// page by gigabytes before it is scaled down; 50 megapixels is about 200 MB once decoded.
export const kMostPixels = 50 * 1000 * 1000;
// How much of a file pictureSize may be given: enough for the segments a camera writes before
// a JPEG's frame header (Exif with its thumbnail, colour profiles), or an HEIF's meta box.
export const kSizeHeaderBytes = 1 << 20;

function u16be(bytes, at) { return bytes[at] << 8 | bytes[at + 1]; }
function u16le(bytes, at) { return bytes[at] | bytes[at + 1] << 8; }
function u24le(bytes, at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16; }
function u32be(bytes, at) { return (bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]) >>> 0; }

function pngSize(bytes) {
  // The first chunk is IHDR: width and height, 4 bytes each.
  if (bytes.length < 24 || ascii(bytes, 12, 16) !== "IHDR") return null;
  return { width: u32be(bytes, 16), height: u32be(bytes, 20) };
}

function jpegSize(bytes) {
  let at = 2;
  while (at + 4 <= bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    if (marker === 0xff) { at++; continue; }  // fill byte
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { at += 2; continue; }
    if (marker === 0xd9 || marker === 0xda) return null;  // end, or scan data before any frame
    const length = u16be(bytes, at + 2);
    if (length < 2) return null;
    // Every start-of-frame marker but DHT (c4), JPG (c8) and DAC (cc).
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      if (at + 9 > bytes.length) return null;
      return { width: u16be(bytes, at + 7), height: u16be(bytes, at + 5) };
    }
    at += 2 + length;
  }
  return null;
}

function webpSize(bytes) {
  if (bytes.length < 30) return null;
  const chunk = ascii(bytes, 12, 16);
  if (chunk === "VP8X") return { width: 1 + u24le(bytes, 24), height: 1 + u24le(bytes, 27) };
  if (chunk === "VP8L" && bytes[20] === 0x2f) {
    const bits = (bytes[21] | bytes[22] << 8 | bytes[23] << 16 | bytes[24] << 24) >>> 0;
    return { width: 1 + (bits & 0x3fff), height: 1 + ((bits >>> 14) & 0x3fff) };
  }
  if (chunk === "VP8 " && bytes[23] === 0x9d && bytes[24] === 0x01 && bytes[25] === 0x2a) {
    return { width: u16le(bytes, 26) & 0x3fff, height: u16le(bytes, 28) & 0x3fff };
  }
  return null;
}

// An HEIF file (HEIC among them) gives each picture's size in an "ispe" property; a file may
// hold several (a grid and its tiles, a thumbnail): the largest counts.
function heifSize(bytes) {
  let found = null;
  for (let at = 4; at + 16 <= bytes.length; at++) {
    if (bytes[at] !== 0x69 || ascii(bytes, at, at + 4) !== "ispe") continue;
    const size = { width: u32be(bytes, at + 8), height: u32be(bytes, at + 12) };
    if (found === null || size.width * size.height > found.width * found.height) found = size;
  }
  return found;
}

// The width and height a picture's header declares, from the first bytes of its file (up to
// kSizeHeaderBytes of them) and its type (pictureType), read without decoding anything; null
// when the header holds none in what was given.
export function pictureSize(bytes, type) {
  switch (type) {
    case "image/png": return pngSize(bytes);
    case "image/jpeg": return jpegSize(bytes);
    case "image/webp": return webpSize(bytes);
    case "image/heic":
    case "image/heif": return heifSize(bytes);
    default: return null;
  }
}

// Whether a picture of this size may be taken (and so drawn): at least a pixel each way and
// within kMostPixels in all. A size of 0 (a JPEG that gives its height later) is not taken.
export function withinPixelBudget(size) {
  return size !== null && size.width >= 1 && size.height >= 1 && size.width * size.height <= kMostPixels;
}
