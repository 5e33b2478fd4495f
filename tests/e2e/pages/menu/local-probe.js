// Document-start script of the local page probe's windows: runs in the
// page's world of the embedded local page (which has no script of its own),
// looks at what the scheme served, calls every page operation through the
// bridge and reports everything to the development service.
(function () {
  const reportUrl = 'https://app.velmaris.example/__report';

  function report(kind, data) {
    const body = Object.assign({ kind: kind, page: String(location.href) }, data || {});
    // The service's host is another origin: a simple request needs no CORS.
    return fetch(reportUrl, {
      method: 'POST',
      mode: 'no-cors',
      headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify(body),
    }).catch(() => {});
  }

  function settle(promise) {
    return Promise.resolve()
      .then(() => promise())
      .then(
        (value) => ({ ok: true, value: typeof value === 'function' ? 'function' : value === undefined ? null : value }),
        (error) => ({ ok: false, error: typeof error === 'string' ? error : 'not a string: ' + String(error) }));
  }

  // What the scheme answers for an address: status, headers and body.
  async function served(address) {
    const response = await fetch(address);
    const headers = {};
    response.headers.forEach((value, name) => { headers[name.toLowerCase()] = value; });
    const blob = await response.blob();
    return {
      url: response.url, status: response.status, type: response.type, headers: headers,
      mimeType: blob.type, body: await blob.text(),
    };
  }

  // How the engine takes an address of the scheme as a document: the type
  // it was served as and its title.
  function framed(address) {
    return new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.addEventListener('load', () => {
        const d = frame.contentDocument;
        resolve(d ? { contentType: d.contentType, title: d.title } : { contentType: null, title: null });
        frame.remove();
      });
      frame.src = address;
      document.body.appendChild(frame);
    });
  }

  async function probe() {
    const v = window.__VELMARIS__;
    const base = location.protocol + '//' + location.host;
    const doc = {
      title: document.title,
      lang: document.documentElement.lang,
      text: document.body ? document.body.innerText.trim() : null,
      scripts: document.scripts.length,
      styleSheets: document.styleSheets.length,
      links: document.links.length,
      images: document.images.length,
      color: document.body ? getComputedStyle(document.body).color : null,
      charset: document.characterSet,
      contentType: document.contentType,
    };
    // No content security policy: an inline script and eval both run.
    let violations = 0;
    document.addEventListener('securitypolicyviolation', () => { violations++; });
    const inline = document.createElement('script');
    inline.textContent = 'window.inlineScriptRan = true;';
    document.head.appendChild(inline);
    let evalRan = false;
    try { evalRan = eval('6 * 7') === 42; } catch (e) { evalRan = String(e); }
    const csp = { inlineScript: window.inlineScriptRan === true, eval: evalRan, violations: violations };

    const paths = {};
    for (const path of ['/', '/index.html', '/index', '/nothing/here', '/index.html/']) {
      paths[path] = await settle(() => served(base + path));
      if (paths[path].ok) paths[path].value.framed = await framed(base + path);
    }
    // The bare authority: the request path is empty.
    paths[''] = await settle(() => served(base));
    if (paths[''].ok) paths[''].value.framed = await framed(base);

    const ops = [
      ['take_deep_links', () => v.invoke('take_deep_links')],
      ['open_external', () => v.invoke('open_external', { url: 'HTTPS://Example.ORG:443/local/../from-local?q=1#f' })],
      ['open_external (ftp)', () => v.invoke('open_external', { url: 'ftp://example.org/' })],
      ['plugin:event|listen', () => v.listen('deep-link', () => {})],
      ['plugin:event|unlisten', () => v.unlisten('deep-link', 1)],
      ['plugin:window|start_dragging', () => v.window.startDragging()],
      ['plugin:window|internal_toggle_maximize', () => v.invoke('plugin:window|internal_toggle_maximize')],
      ['plugin:event|emit', () => v.invoke('plugin:event|emit', { event: 'deep-link', payload: null })],
      ['plugin:deep-link|get_current', () => v.deepLink.getCurrent()],
      ['plugin:deep-link|register', () => v.deepLink.register('velmaris')],
      ['plugin:opener|open_url', () => v.opener.openUrl('https://example.org/')],
      ['plugin:opener|open_path', () => v.opener.openPath('/etc/hostname')],
      ['no_such_command', () => v.invoke('no_such_command')],
    ];
    const results = {};
    if (v) {
      for (const [name, run] of ops) results[name] = await settle(run);
    }
    report('local', { bridge: typeof v, doc: doc, csp: csp, paths: paths, results: results });
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', () => { probe(); });
  } else {
    probe();
  }
})();
