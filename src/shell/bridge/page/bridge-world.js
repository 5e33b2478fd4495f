// The page bridge's own script. It runs in a script world of its own, not in
// the page's world, and only in the top-level frame, at document start. Page
// script can see none of its variables or globals and cannot replace the
// built-ins it uses. It holds the launch's invocation key and the identity of
// this document (its address at document start and a random token), and
// carries the calls of the page's global object (bridge.js) to native code.
//
// Channel with the page's world, on `document`, details are JSON text:
//   "velmaris-bridge:call"  (page -> here, cancelable)  [id, command, args]
//   "velmaris-bridge:reply" (here -> page)              [id, answer]
//   "velmaris-bridge:event" (here -> page)              [event, handler ids, payload]
// A call that this script accepted is cancelled, which tells the page's
// world that the bridge is there.
(() => {
  'use strict';
  const key = "@BRIDGE_KEY@";
  const handlerName = "@MESSAGE_HANDLER@";
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const handler = handlers && handlers[handlerName];
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const address = String(document.location.href);
  const token = (() => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  })();
  const target = document;
  const maxCall = 4 * 1024 * 1024;

  const send = (name, detail) => target.dispatchEvent(new CustomEvent(name, { detail: JSON.stringify(detail) }));
  const fail = (id, error) => send('velmaris-bridge:reply', [id, JSON.stringify({ ok: false, error })]);

  target.addEventListener('velmaris-bridge:call', (event) => {
    const detail = event.detail;
    // The page's global object never sends more (it refuses such calls
    // itself); anything else here was not made by it.
    if (typeof detail !== 'string' || detail.length > maxCall) return;
    event.preventDefault();
    let request;
    try {
      request = JSON.parse(detail);
    } catch (e) {
      return;
    }
    if (!Array.isArray(request) || typeof request[0] !== 'number') return;
    const [id, command, args] = request;
    let message;
    try {
      message = JSON.stringify({ key, url: address, doc: token, cmd: command, args });
    } catch (e) {
      return fail(id, 'page call refused: ' + String(e));
    }
    post(message).then(
      (answer) => send('velmaris-bridge:reply', [id, String(answer)]),
      (error) => fail(id, String(error && error.message ? error.message : error)));
  }, true);

  // Native code delivers events here; only the document that registered the
  // listeners passes them on.
  globalThis.__velmarisBridgeDeliver = (document, event, ids, payload) => {
    if (document !== token) return;
    send('velmaris-bridge:event', [event, ids, payload]);
  };
})();
