Object.defineProperty(window, 'isDesktopShell', { value: true, writable: false, configurable: false });
