// Hands each call to the transport the pattern calls for.
(function () {
  const internals = window.__SHELL_INTERNALS__;
  function ipc(message) {
    const pattern = internals.__SHELL_PATTERN__.pattern;
    if (pattern === 'brownfield') {
      internals.postMessage(message);
      return;
    }
    console.error('bridge pattern ' + pattern + ' is not supported; the call was not sent');
  }
  Object.defineProperty(internals, 'ipc', { value: ipc, writable: false, configurable: false });
})();
