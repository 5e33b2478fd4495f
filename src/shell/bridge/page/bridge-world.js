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
//
// Limits, so that no page can flood native code: a call whose JSON text is
// longer than maxCall is refused here and never posted, and at most
// maxInFlight calls of this document wait for their answers at a time; the
// excess is refused at once. The message posted is the header (key, caller,
// command) and the arguments as two JSON texts on two lines, so that native
// code decides on the header before it parses any argument.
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
  const maxCall = "@MAX_CALL_BYTES@";
  const maxInFlight = 64;
  let inFlight = 0;

  const send = (name, detail) => target.dispatchEvent(new CustomEvent(name, { detail: JSON.stringify(detail) }));
  const fail = (id, error) => send('velmaris-bridge:reply', [id, JSON.stringify({ ok: false, error })]);

  target.addEventListener('velmaris-bridge:call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    if (detail.length > maxCall) {
      // Refused without reading it all: the call's id leads the text.
      const id = /^\[(\d{1,16}),/.exec(detail.slice(0, 24));
      if (!id) return;
      event.preventDefault();
      return fail(Number(id[1]), 'page call refused: message too large');
    }
    event.preventDefault();
    let request;
    try {
      request = JSON.parse(detail);
    } catch (e) {
      return;
    }
    if (!Array.isArray(request) || typeof request[0] !== 'number') return;
    const [id, command, args] = request;
    if (inFlight >= maxInFlight) return fail(id, 'page call refused: too many calls in flight');
    let message;
    try {
      const header = JSON.stringify({ key, url: address, doc: token, cmd: command });
      message = header + '\n' + (args === undefined ? '' : JSON.stringify(args));
    } catch (e) {
      return fail(id, 'page call refused: ' + String(e));
    }
    ++inFlight;
    post(message).then(
      (answer) => {
        --inFlight;
        send('velmaris-bridge:reply', [id, String(answer)]);
      },
      (error) => {
        --inFlight;
        fail(id, String(error && error.message ? error.message : error));
      });
  }, true);

  // A document shown again from the back/forward cache is the same
  // document, with the same listeners: native code is told so.
  globalThis.addEventListener('pageshow', (event) => {
    if (!event.persisted) return;
    post(JSON.stringify({ key, url: address, doc: token, op: 'shown' })).catch(() => {});
  });

  // Native code delivers events here; only the document that registered the
  // listeners passes them on.
  globalThis.__velmarisBridgeDeliver = (document, event, ids, payload) => {
    if (document !== token) return;
    send('velmaris-bridge:event', [event, ids, payload]);
  };
})();
