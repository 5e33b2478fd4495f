// Helpers of the bridge's test pages.
(function () {
  // Resolves to {ok: true, value} or {ok: false, error} for a promise.
  window.settle = function (promise) {
    return Promise.resolve(promise).then(
      (value) => ({ ok: true, value: value === undefined ? null : value }),
      (error) => ({ ok: false, error: typeof error === 'string' ? error : 'not a string: ' + String(error) }));
  };
  // Every operation the page scripts offer, by command name, with arguments.
  window.allOperations = function () {
    const v = window.__VELMARIS__;
    return [
      ['take_deep_links', () => v.invoke('take_deep_links')],
      ['open_external', () => v.invoke('open_external', { url: 'ftp://example.org/' })],
      ['plugin:event|listen', () => v.listen('deep-link', () => {})],
      ['plugin:event|unlisten', () => v.unlisten('deep-link', 1)],
      ['plugin:window|start_dragging', () => v.window.startDragging()],
      ['plugin:window|internal_toggle_maximize', () => v.invoke('plugin:window|internal_toggle_maximize')],
      ['plugin:event|emit', () => v.invoke('plugin:event|emit', { event: 'deep-link', payload: null })],
      ['plugin:deep-link|get_current', () => v.deepLink.getCurrent()],
      ['plugin:deep-link|is_registered', () => v.deepLink.isRegistered('velmaris')],
      ['plugin:deep-link|register', () => v.deepLink.register('velmaris')],
      ['plugin:deep-link|unregister', () => v.deepLink.unregister('velmaris')],
      ['plugin:opener|open_url', () => v.opener.openUrl('https://example.org/')],
      ['plugin:opener|open_path', () => v.opener.openPath('/etc/hostname')],
      ['plugin:opener|reveal_item_in_dir', () => v.opener.revealItemInDir('/etc/hostname')],
      ['no_such_command', () => v.invoke('no_such_command')],
    ];
  };
  // What this document can see of the bridge.
  window.bridgeGlobals = function () {
    const v = window.__VELMARIS__;
    const handlers = window.webkit && window.webkit.messageHandlers;
    return {
      global: typeof v,
      invoke: v ? typeof v.invoke : 'none',
      deepLink: v && v.deepLink ? Object.keys(v.deepLink).sort() : null,
      opener: v && v.opener ? Object.keys(v.opener).sort() : null,
      handlerInPageWorld: !!(handlers && handlers.velmarisBridge),
      worldGlobalVisible: typeof window.__velmarisBridgeDeliver,
    };
  };
  // Runs every operation in order and collects the answers by command name.
  window.tryAll = async function (skip) {
    const results = {};
    for (const [name, run] of window.allOperations()) {
      if (skip && skip.includes(name)) continue;
      const r = await window.settle(run());
      if (r.ok && typeof r.value === 'function') r.value = 'unlisten function';
      results[name] = r;
    }
    return results;
  };
})();
