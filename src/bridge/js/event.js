// Event listeners the page registered, by event name. The event service's
// "listen" is refused like every other call, so the table stays empty.
(function () {
  const listeners = new Map();
  function unregisterListener(event, eventId) {
    const ids = listeners.get(event);
    if (!ids || !ids.has(eventId)) return;
    ids.delete(eventId);
    window.__SHELL_INTERNALS__.unregisterCallback(eventId);
  }
  Object.defineProperty(window, '__SHELL_EVENT_INTERNALS__', {
    value: Object.freeze({ unregisterListener }),
    writable: false,
    configurable: false,
  });
})();
