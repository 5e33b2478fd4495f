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

  addEventListener('load', () => {
    // Wall-clock time of the first load event (the start-up benchmark reads it).
    if (window.report) window.report('demo-load', { wall: performance.timeOrigin + performance.now() });
  });
})();
