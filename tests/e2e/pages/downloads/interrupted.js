// Starts the download named by the page's data-first attribute at once and,
// once the test serves downloads/after.html at "/" (after it has seen the
// first download fail), a second one that succeeds.
(function () {
  const start = (src) => {
    const frame = document.createElement('iframe');
    frame.src = src;
    document.body.appendChild(frame);
  };
  addEventListener('DOMContentLoaded', () => start(document.documentElement.dataset.first));
  const poll = setInterval(async () => {
    try {
      const text = await (await fetch('/', { cache: 'no-store' })).text();
      // (The marker is assembled here so that no page but after.html holds it.)
      if (!text.includes('data-step=' + '"after"')) return;
    } catch (e) {
      return;
    }
    clearInterval(poll);
    start('/__download/after.bin?size=1000');
    report('second', {});
  }, 200);
})();
