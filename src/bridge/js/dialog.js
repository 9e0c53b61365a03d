// The page's alert and confirm become the dialog service's message command.
(function () {
  const invoke = (cmd, args, options) => window.__SHELL_INTERNALS__.invoke(cmd, args, options);
  Object.defineProperty(window, 'alert', {
    value: function alert(message) {
      invoke('plugin:dialog|message', { message: message.toString() });
    },
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, 'confirm', {
    value: async function confirm(message) {
      const answer = await invoke('plugin:dialog|message', { message: message.toString(), buttons: 'OkCancel' });
      return answer === 'Ok';
    },
    writable: false,
    configurable: false,
  });
})();
