// Links meant for a new window go to the opener service instead: the shell
// has exactly one window.
(function () {
  const invoke = (cmd, args, options) => window.__SHELL_INTERNALS__.invoke(cmd, args, options);
  const handled = new Set(['http:', 'https:', 'mailto:', 'tel:']);

  function linkTarget(link) {
    if (link.hasAttribute('target')) return link.getAttribute('target');
    const base = link.ownerDocument.querySelector('base[target]');
    return base ? base.getAttribute('target') : null;
  }

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof Node && node.nodeName.toUpperCase() === 'A');
    if (!link || !link.href) return;
    if (linkTarget(link) !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    const url = new URL(link.href);
    if (!handled.has(url.protocol)) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url }).catch(() => {});
  });
})();
