// Shared by the navigation pages: a document id, a heartbeat that shows the
// document is still the one in the window, a report when it goes away, and
// the on-screen boxes of every element with a data-id (for real clicks).
(function () {
  const doc = Math.random().toString(36).slice(2);
  let beat = 0;
  window.navDoc = doc;
  const boxes = () => {
    const out = {};
    for (const el of document.querySelectorAll('[data-id]')) {
      const r = el.getBoundingClientRect();
      out[el.dataset.id] = { x: r.left, y: r.top, width: r.width, height: r.height };
    }
    return out;
  };
  addEventListener('load', () => {
    report('ready', {
      doc: doc,
      innerWidth: window.innerWidth,
      innerHeight: window.innerHeight,
      boxes: boxes(),
    });
    setInterval(() => report('alive', { doc: doc, beat: ++beat }), 300);
  });
  addEventListener('pagehide', () => report('pagehide', { doc: doc }));
})();
