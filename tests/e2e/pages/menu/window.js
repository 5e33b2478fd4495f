// The window-keys pages: report the page's size on every resize. When
// window.swallowKeys is set, the page claims every key press it sees and asks
// to stay open: the window's own keys must work all the same.
(function () {
  const swallow = !!window.swallowKeys;
  window.addEventListener('keydown', (e) => {
    if (swallow) { e.preventDefault(); e.stopImmediatePropagation(); }
  }, true);
  window.addEventListener('beforeunload', (e) => {
    if (swallow) { e.preventDefault(); e.returnValue = ''; }
  });
  window.addEventListener('resize', () => {
    report('resize', { innerWidth: window.innerWidth, innerHeight: window.innerHeight });
  });
  window.addEventListener('DOMContentLoaded', () => {
    document.getElementById('field').focus();
    report('ready', { innerWidth: window.innerWidth, innerHeight: window.innerHeight, swallow: swallow });
  });
})();
