// The load-failure view: its only action is loading the page's address
// again, as a reload would. It talks to nothing else.
(() => {
  'use strict';
  const address = document.documentElement.dataset.address || '';
  const retry = document.getElementById('retry');
  document.getElementById('address').textContent = address;
  if (!/^https:\/\//i.test(address)) {
    retry.hidden = true;
    return;
  }
  retry.addEventListener('click', () => {
    retry.disabled = true;
    retry.textContent = retry.dataset.busy;
    location.replace(address);
  });
  retry.focus();
})();
