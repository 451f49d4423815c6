// Pictures in questions, without the page: which files are pictures the service reads, how
// large one may be sent, how a question carries them, and how the stored history makes room
// when pictures would make it too large to keep.
import { isPlainObject } from "./json.mjs";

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
// service reads a question best, then its text; a question of pictures alone has no text part.
export function questionParts(pictures, text) {
  const parts = pictures.map(({ mimeType, data }) => ({ inlineData: { mimeType, data } }));
  if (text !== "" || parts.length === 0) parts.push({ text });
  return parts;
}

// The pictures of a history entry, in order, as { mimeType, data }; entries of other shapes
// hold none.
export function entryPictures(entry) {
  const parts = isPlainObject(entry) && Array.isArray(entry.parts) ? entry.parts : [];
  const pictures = [];
  for (const part of parts) {
    const inline = isPlainObject(part) ? part.inlineData : undefined;
    if (isPlainObject(inline) && typeof inline.mimeType === "string" && typeof inline.data === "string") {
      pictures.push({ mimeType: inline.mimeType, data: inline.data });
    }
  }
  return pictures;
}

// The history with its oldest pictures left out until at least excess bytes of stored text
// are freed (each picture frees at least its data); a question that held only pictures keeps
// an empty text, so that every entry still has a part. Returns the history (entries not
// changed are the same objects) and how many pictures went.
export function withoutOldestPictures(history, excess) {
  let freed = 0;
  let dropped = 0;
  const kept = history.map((entry) => {
    if (freed >= excess || entryPictures(entry).length === 0) return entry;
    const parts = entry.parts.filter((part) => {
      if (freed >= excess || !isPlainObject(part) || !isPlainObject(part.inlineData)) return true;
      freed += JSON.stringify(part).length + 1;
      dropped++;
      return false;
    });
    return { ...entry, parts: parts.length > 0 ? parts : [{ text: "" }] };
  });
  return { history: kept, dropped };
}
