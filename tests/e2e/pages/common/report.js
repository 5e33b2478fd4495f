// Test pages report what they see to the development service.
// report(kind, data) POSTs {kind, page: location.href, ...data} to /__report of
// the page's own host and returns the fetch promise.
(function () {
  function report(kind, data) {
    const body = Object.assign({ kind: kind, page: String(location.href) }, data || {});
    return fetch('/__report', {
      method: 'POST',
      body: JSON.stringify(body),
      keepalive: true,
    }).catch(() => {});
  }
  window.report = report;
})();
