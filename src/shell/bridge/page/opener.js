// The URL opener's page operations (window.__VELMARIS__.opener) and its
// click hook: a primary-button click without Meta or Alt, not cancelled by
// the page, on a link that opens in a new browsing context (its target, or
// the document's base target, is "_blank") or is clicked with Ctrl or Shift,
// is cancelled when the link is http, https, mailto or tel, and the link is
// handed to the opener's open_url command.
(() => {
  'use strict';
  const bridge = window.__VELMARIS__;
  if (!bridge || bridge.opener) return;
  const invoke = bridge.invoke;
  const openUrl = (url, openWith) => invoke('plugin:opener|open_url', openWith === undefined ? { url } : { url, with: openWith });
  bridge.opener = Object.freeze({
    openUrl,
    openPath: (path, openWith) => invoke('plugin:opener|open_path', openWith === undefined ? { path } : { path, with: openWith }),
    revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { path }),
  });

  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  const baseTarget = () => {
    const base = document.querySelector('base[target]');
    return base ? base.getAttribute('target') : '';
  };
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target instanceof Element ? event.target : null;
    const link = start && start.closest('a[href], area[href]');
    if (!link || typeof link.href !== 'string' || link.href === '') return;
    const target = link.getAttribute('target') || baseTarget();
    if (!(target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (e) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    openUrl(url.href);
  });
})();
