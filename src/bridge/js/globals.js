// The shell's marks on the page, defined before any script of the page runs.
(function () {
  'use strict';
  const fixed = (target, name, value) =>
    Object.defineProperty(target, name, { value, writable: false, configurable: false, enumerable: true });
  fixed(window, 'isDesktopShell', true);
  if (!('__SHELL_INTERNALS__' in window)) fixed(window, '__SHELL_INTERNALS__', { plugins: {} });
  // The engine offers its message handler under webkit.messageHandlers; pages
  // expect it as window.ipc. Bound now, so later changes to the handler's
  // prototype never see what the bridge sends.
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (handler && !('ipc' in window)) {
    const post = handler.postMessage.bind(handler);
    fixed(window, 'ipc', Object.freeze({ postMessage: (text) => post(text) }));
  }
})();
