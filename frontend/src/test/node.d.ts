// The one Node.js call the unit tests make (they read the theme's CSS); the
// dashboard itself runs in the browser and has no Node.js types.
declare module "node:fs" {
  export function readFileSync(path: URL | string, encoding: "utf8"): string;
}
