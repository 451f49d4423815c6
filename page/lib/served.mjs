// The page's larger libraries are not in the page: the program serves each at this scheme
// (murmel-library:NAME), and the page asks for one only when it first needs it.
export const kServedScheme = "murmel-library";
