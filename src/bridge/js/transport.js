// The transport. The invoke key lives only in this outer function's scope:
// no property holds it, and the text of every function the page can reach
// refers to it by name only.
(function () {
  'use strict';
  const invokeKey = @@INVOKE_KEY@@;
  // Written in for scripts that need them; the scheme URL is the same on
  // every system this shell runs on.
  const osName = @@OS_NAME@@;
  const channelFetchCommand = @@CHANNEL_FETCH_COMMAND@@;
  const internals = window.__SHELL_INTERNALS__;
  // Taken before the page runs, so a page that replaces them later never
  // sees a request or a message, and with them the key.
  const fetch = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const post = window.ipc ? window.ipc.postMessage : (text) => window.webkit.messageHandlers.ipc.postMessage(text);
  let schemeFailed = false;

  function isRaw(payload) {
    return payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload);
  }

  function rawBytes(payload) {
    if (payload instanceof ArrayBuffer) return new Uint8Array(payload);
    if (ArrayBuffer.isView(payload)) return new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
    return Uint8Array.from(payload);
  }

  function toJson(payload) {
    return stringify(payload, function (key, value) {
      if (value instanceof Map) return Object.fromEntries(value.entries());
      if (value instanceof Uint8Array) return Array.from(value);
      if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
      if (value !== null && typeof value === 'object' && typeof value.__SHELL_TO_IPC_KEY__ === 'function') {
        return value.__SHELL_TO_IPC_KEY__();
      }
      return value;
    });
  }

  function sendMessage(message) {
    const options = Object.assign({}, message.options, { customProtocolIpcBlocked: schemeFailed });
    const payload = isRaw(message.payload) ? Array.from(rawBytes(message.payload)) : message.payload;
    const text = toJson({
      cmd: message.cmd, callback: message.callback, error: message.error, options, payload,
      __SHELL_INVOKE_KEY__: invokeKey,
    });
    post(text);
  }

  function readAnswer(response) {
    const type = (response.headers.get('Content-Type') || '').split(',')[0];
    if (type === 'application/json') return response.json();
    if (type === 'text/plain') return response.text();
    return response.arrayBuffer();
  }

  function sendScheme(message) {
    const raw = isRaw(message.payload);
    const headers = Object.assign({}, message.options && message.options.headers, {
      'Content-Type': raw ? 'application/octet-stream' : 'application/json',
      'Shell-Callback': String(message.callback),
      'Shell-Error': String(message.error),
      'Shell-Invoke-Key': invokeKey,
    });
    const body = raw ? rawBytes(message.payload) : toJson(message.payload);
    fetch('ipc://localhost/' + encodeURIComponent(message.cmd), { method: 'POST', body, headers }).then(
      (response) => {
        const id = response.headers.get('Shell-Response') === 'ok' ? message.callback : message.error;
        return readAnswer(response).then((value) => internals.runCallback(id, value));
      },
      (failure) => {
        console.warn('IPC custom protocol failed (' + failure + '), the page switches to the postMessage ' +
                     'interface for good');
        schemeFailed = true;
        sendMessage(message);
      });
  }

  function postMessage(message) {
    if (schemeFailed) sendMessage(message);
    else sendScheme(message);
  }

  Object.defineProperty(internals, 'postMessage', { value: postMessage, writable: false, configurable: false });
})();
