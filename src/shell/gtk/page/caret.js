// Caret browsing was just turned on: without a selection or caret in the
// page the keys would have nothing to move, so the caret starts at the
// beginning of the document, as where a reader starts. Runs in a script
// world of its own; the page's scripts see only the caret.
(() => {
  'use strict';
  const selection = getSelection();
  if (selection === null || selection.rangeCount > 0) return;
  const start = document.body || document.documentElement;
  if (start !== null) selection.collapse(start, 0);
})();
