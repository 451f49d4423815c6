// What an answer cost in money, for the models whose prices the program knows: a table of
// prices and the arithmetic over an answer's token figures (lib/usage.mjs's usageFigures).

// Where the prices come from and when they were taken; the README names both.
export const kPriceSource = Object.freeze({ url: "https://ai.google.dev/gemini-api/docs/pricing", transcribed: "2026-10-07" });

// Prices from the Gemini Developer API's pricing page,
// https://ai.google.dev/gemini-api/docs/pricing, as transcribed on 2026-10-07: the paid tier,
// in US dollars per million tokens. Only models for which the page gave both an input and an
// output price are here; any other model is not priced, and its line shows tokens only.
// - prefix: matched against the answer's modelVersion, the longest match winning; it must end
//   where the name does or at a "-", so "gemini-3.5-flash-lite-001" is the lite model's and
//   no "gemini-3.5-flashy" is anyone's. No "-latest" alias: modelVersion names the real model.
// - input, output: the price of a prompt's tokens and of the answer's (thinking is billed as
//   output). above200k: the prices for a prompt of more than 200,000 tokens, where the page
//   gives a second tier; they then apply to the whole answer, input and output.
// - from: the first day (UTC) a price holds, for a price the page says changes on a date; the
//   row in force on the answer's own date is taken.
// Cached tokens have a lower price the transcription does not hold: they are counted at the
// input price, which is one reason every figure is shown as "about". Grounding with Google
// Search is billed per request beyond a free allowance: not counted here.
export const kModelPrices = [
  { prefix: "gemini-3.8-flash", input: 0.75, output: 3.75 },
  { prefix: "gemini-3.8-flash", from: "2027-01-01", input: 1.5, output: 7.5 },
  { prefix: "gemini-3.5-flash", input: 1.5, output: 9 },
  { prefix: "gemini-3.5-flash-lite", input: 0.3, output: 2.5 },
  { prefix: "gemini-3.1-pro-preview", input: 2, output: 12, above200k: { input: 4, output: 18 } },
];

// A prompt of more tokens than this is priced at its model's higher tier, where it has one.
export const kLowerTierTokens = 200000;

const fromMs = (row) => (row.from === undefined ? -Infinity : Date.parse(`${row.from}T00:00:00Z`));

// The row of prices (a kModelPrices entry) for model as of atMs (milliseconds since the
// epoch), or null when the program knows no price for it.
export function priceOf(model, atMs) {
  if (typeof model !== "string") return null;
  const matches = (row) =>
    model.startsWith(row.prefix) && (model.length === row.prefix.length || model[row.prefix.length] === "-");
  let best = null;
  for (const row of kModelPrices) {
    if (!matches(row) || fromMs(row) > atMs) continue;
    if (best === null || row.prefix.length > best.prefix.length ||
        (row.prefix.length === best.prefix.length && fromMs(row) > fromMs(best))) {
      best = row;
    }
  }
  return best;
}

// What the answer with figures (usageFigures's) cost in US dollars, answered at atMs; null
// when its model has no price or the service gave no count of the prompt's tokens. The input
// is the prompt with what tools added to it (cached tokens are part of the prompt's count),
// the output the answer with its thinking; a missing count of either counts as none.
export function answerCost(figures, atMs) {
  if (figures === null || figures.prompt === null) return null;
  const row = priceOf(figures.model, atMs);
  if (row === null) return null;
  const input = figures.prompt + (figures.tools ?? 0);
  const output = (figures.answer ?? 0) + (figures.thinking ?? 0);
  const tier = input > kLowerTierTokens && row.above200k ? row.above200k : row;
  return (input * tier.input + output * tier.output) / 1e6;
}

// Below this a cost is shown as less than it: two significant digits of a hundredth of a cent
// would claim more than the estimate knows.
export const kLeastShownUsd = 0.0001;

// usd as the line shows it, in the page's language lang: { about: "$0.0012" } rounded to two
// significant digits, or { under: "$0.0001" } for less than kLeastShownUsd.
// A language tag Intl cannot read is taken as English.
export function moneyText(usd, lang) {
  let locale = "en";
  try {
    locale = Intl.getCanonicalLocales(lang)[0] ?? "en";
  } catch (_) {
    // locale stays English
  }
  const format = (n) => new Intl.NumberFormat(locale, { style: "currency", currency: "USD", maximumSignificantDigits: 2 }).format(n);
  return usd < kLeastShownUsd ? { under: format(kLeastShownUsd) } : { about: format(usd) };
}

// The conversation's running total with one more answer's figures and cost (null: not priced)
// added: { tokens, usd, priced, unpriced }, the last two counting the answers with figures
// that were and were not priced. Start from kNoUsage.
export const kNoUsage = Object.freeze({ tokens: 0, usd: 0, priced: 0, unpriced: 0 });

export function addUsage(total, figures, cost) {
  if (figures === null) return total;
  return {
    tokens: total.tokens + (figures.total ?? 0),
    usd: total.usd + (cost ?? 0),
    priced: total.priced + (cost === null ? 0 : 1),
    unpriced: total.unpriced + (cost === null ? 1 : 0),
  };
}
