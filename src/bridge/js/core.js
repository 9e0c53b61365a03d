// Callbacks, invoke and file URLs. Runs against any window that has a
// __SHELL_INTERNALS__ object, with or without its ipc dispatcher yet.
(function () {
  const internals = window.__SHELL_INTERNALS__;
  const callbacks = new Map();
  const queued = [];
  let polling = false;
  const fixed = (name, value) =>
    Object.defineProperty(internals, name, { value, writable: false, configurable: false });

  function freshId() {
    const ids = new Uint32Array(1);
    do window.crypto.getRandomValues(ids); while (callbacks.has(ids[0]));
    return ids[0];
  }

  function transformCallback(callback, once = false) {
    const id = freshId();
    callbacks.set(id, once
      ? (value) => { callbacks.delete(id); return callback && callback(value); }
      : callback);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, value) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(value);
      return;
    }
    console.warn('[bridge] unknown callback id ' + id + ': its page was probably unloaded');
  }

  // Calls made before the dispatcher exists wait here, in order.
  function flushWhenReady() {
    if (polling) return;
    polling = true;
    const timer = setInterval(() => {
      if (typeof internals.ipc !== 'function') return;
      clearInterval(timer);
      while (queued.length) internals.ipc(queued.shift());
    }, 50);
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((value) => { resolve(value); unregisterCallback(error); }, true);
      const error = transformCallback((value) => { reject(value); unregisterCallback(callback); }, true);
      const message = { cmd, callback, error, payload, options };
      if (typeof internals.ipc === 'function') {
        internals.ipc(message);
      } else {
        queued.push(message);
        flushWhenReady();
      }
    });
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    return protocol + '://localhost/' + encodeURIComponent(filePath);
  }

  fixed('transformCallback', transformCallback);
  fixed('unregisterCallback', unregisterCallback);
  fixed('runCallback', runCallback);
  fixed('callbacks', callbacks);
  fixed('convertFileSrc', convertFileSrc);
  fixed('invoke', invoke);
})();
