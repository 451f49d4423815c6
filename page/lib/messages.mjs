// The names of the page's messages to the engine ("name=payload"). The engine's reader takes
// its names from this table too (build-page.mjs writes them into a header), so the two sides
// cannot drift apart.
export const kPageMessages = { store: "store", storeText: "storeText", resize: "resize", popout: "popout", copy: "copy", keepReady: "keepReady",
  keepKey: "keepKey", forgetKey: "forgetKey", card: "card", pasteFiles: "pasteFiles", recording: "recording",
  offerSelection: "offerSelection" };
