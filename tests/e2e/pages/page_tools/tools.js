// What the page-tools pages share: the keys the page receives, whether the
// window has the focus, and when an element comes into view.
(function () {
  document.addEventListener('keydown', (e) => {
    report('key', { key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey, target: document.activeElement.id || '' });
  });
  window.addEventListener('focus', () => report('focus', { hasFocus: document.hasFocus() }));
  const seen = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (entry.isIntersecting) report('seen', { id: entry.target.id, scrollY: window.scrollY });
    }
  });
  for (const el of document.querySelectorAll('[data-watch]')) seen.observe(el);
  window.addEventListener('load', () => {
    report('ready', { hasFocus: document.hasFocus(), scrollY: window.scrollY, innerHeight: window.innerHeight });
  });
})();
