// Which window and web view loaded this page.
Object.defineProperty(window.__SHELL_INTERNALS__, 'metadata', {
  value: Object.freeze({
    currentWindow: Object.freeze({ label: @@WINDOW_LABEL@@ }),
    currentWebview: Object.freeze({ label: @@WEBVIEW_LABEL@@ }),
  }),
  writable: false,
  configurable: false,
});
