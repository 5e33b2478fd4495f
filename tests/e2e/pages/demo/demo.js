// The demo page: shows what the desktop app offers the web app.
(() => {
  const bridge = window.__VELMARIS__;
  const $ = (id) => document.getElementById(id);
  $('ua').textContent = navigator.userAgent;
  $('titlebar').textContent = String(window.__VELMARIS_TITLEBAR__);
  const showSize = () => { $('size').textContent = `${innerWidth} x ${innerHeight}`; };
  showSize();
  addEventListener('resize', showSize);
  $('bridge').textContent = bridge ? 'available' : 'not available (plain browser?)';

  const showLinks = (links) => {
    for (const link of links) {
      const li = document.createElement('li');
      li.textContent = link;
      $('links').appendChild(li);
    }
    $('link-status').textContent = links.length ? `${links.length} link(s) taken` : 'queue was empty';
  };
  const take = () => {
    if (!bridge) return Promise.resolve();
    return bridge.invoke('take_deep_links').then(showLinks, (e) => { $('link-status').textContent = 'refused: ' + e; });
  };
  $('take').addEventListener('click', take);
  if (bridge) {
    bridge.listen('deep-link', () => take()).catch((e) => { $('link-status').textContent = 'cannot listen: ' + e; });
    take();
  }

  for (const button of document.querySelectorAll('button[data-open]')) {
    button.addEventListener('click', () => {
      if (!bridge) return;
      bridge.invoke('open_external', { url: button.dataset.open })
        .then(() => { $('open-status').textContent = 'handed to the desktop: ' + button.dataset.open; },
              (e) => { $('open-status').textContent = 'refused: ' + e; });
    });
  }

  const blob = new Blob(['Notes written by the demo page.\n'], { type: 'text/plain' });
  $('blob').href = URL.createObjectURL(blob);

  // For the start-up benchmark: wall-clock times (ms since the epoch) of the
  // first load event, of the navigation's steps and of the first paint.
  const wall = (ms) => (ms > 0 ? performance.timeOrigin + ms : null);
  addEventListener('load', () => {
    if (!window.report) return;
    const nav = performance.getEntriesByType('navigation')[0] || {};
    window.report('demo-load', {
      wall: performance.timeOrigin + performance.now(),
      navigationStart: performance.timeOrigin,
      requestStart: wall(nav.requestStart),
      responseStart: wall(nav.responseStart),
      responseEnd: wall(nav.responseEnd),
      domContentLoaded: wall(nav.domContentLoadedEventStart),
    });
  });
  if (window.PerformanceObserver && (PerformanceObserver.supportedEntryTypes || []).includes('paint')) {
    new PerformanceObserver((list, observer) => {
      const first = list.getEntries()[0];
      if (!first || !window.report) return;
      observer.disconnect();
      window.report('demo-paint', { name: first.name, wall: wall(first.startTime) });
    }).observe({ type: 'paint', buffered: true });
  }
})();
