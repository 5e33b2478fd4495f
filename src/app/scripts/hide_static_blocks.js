(() => {
  const style = document.createElement('style');
  style.textContent = '.seo-static { display: none !important; }';
  (document.head || document.documentElement).appendChild(style);
})();