// Printing goes through the web view service.
Object.defineProperty(window, 'print', {
  value: function print() {
    return window.__SHELL_INTERNALS__.invoke('plugin:webview|print');
  },
  writable: false,
  configurable: false,
});
