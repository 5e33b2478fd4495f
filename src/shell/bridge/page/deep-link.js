// The deep-link facility's page operations: window.__VELMARIS__.deepLink.
(() => {
  'use strict';
  const bridge = window.__VELMARIS__;
  if (!bridge || bridge.deepLink) return;
  const invoke = bridge.invoke;
  bridge.deepLink = Object.freeze({
    // The links this launch was started with (null when none).
    getCurrent: () => invoke('plugin:deep-link|get_current'),
    isRegistered: (protocol) => invoke('plugin:deep-link|is_registered', { protocol }),
    register: (protocol) => invoke('plugin:deep-link|register', { protocol }),
    unregister: (protocol) => invoke('plugin:deep-link|unregister', { protocol }),
    // Calls handler with the array of link texts of every later batch.
    // Resolves to a function that stops listening.
    onOpenUrl: (handler) => bridge.listen('deep-link://new-url', (event) => handler(event.payload)),
  });
})();
