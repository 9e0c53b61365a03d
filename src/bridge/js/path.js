// Path separators of this system, for pages that build file paths.
Object.defineProperty(window.__SHELL_INTERNALS__.plugins, 'path', {
  value: Object.freeze({ sep: '/', delimiter: ':' }),
  writable: false,
  configurable: false,
});
