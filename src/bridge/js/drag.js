// Elements marked data-shell-drag-region move the window (single press) or
// toggle its maximised state (double press).
(function () {
  const osName = @@OS_NAME@@;
  const attribute = 'data-shell-drag-region';
  const clickable = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
  const clickableRoles = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);
  const invoke = (cmd) => window.__SHELL_INTERNALS__.invoke(cmd).catch(() => {});

  function isClickable(element) {
    return clickable.has(element.nodeName) || element.isContentEditable ||
      (element.hasAttribute('tabindex') && element.getAttribute('tabindex') !== '-1') ||
      clickableRoles.has(element.getAttribute('role'));
  }

  // The marked element the press belongs to, or null when the press is on a
  // clickable element, under a "false" mark, or outside any mark.
  function dragRegion(target) {
    for (let element = target; element instanceof Element; element = element.parentElement) {
      const mark = element.getAttribute(attribute);
      if (mark === null) {
        if (isClickable(element)) return null;
        continue;
      }
      if (mark === 'false') return null;
      if (mark === 'deep' || element === target) return element;
      if (mark === '' || mark === 'true') return null;
    }
    return null;
  }

  let pressed = null;
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!dragRegion(event.target)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.detail === 1) {
      invoke('plugin:window|start_dragging');
    } else if (osName === 'macos') {
      pressed = { x: event.clientX, y: event.clientY };
    } else {
      invoke('plugin:window|internal_toggle_maximize');
    }
  }, true);
  window.addEventListener('mouseup', (event) => {
    const press = pressed;
    pressed = null;
    if (press && event.button === 0 && event.clientX === press.x && event.clientY === press.y) {
      invoke('plugin:window|internal_toggle_maximize');
    }
  }, true);
})();
