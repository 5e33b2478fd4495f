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
// longer than maxCall, or whose header would be longer than maxHeader (a
// document at a very long address), is refused here and never posted; at
// most maxInFlight calls and maxInFlightBytes of messages of this document
// wait for their answers at a time, and the excess is refused at once. The
// message posted is the header (key, caller, command) and the arguments as
// two JSON texts on two lines, so that native code decides on the header
// before it parses any argument. The caller's address goes without its
// fragment: the access decision does not look at it, and a page can make it
// as long as it likes.
(() => {
  'use strict';
  const key = "@BRIDGE_KEY@";
  const handlerName = "@MESSAGE_HANDLER@";
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const handler = handlers && handlers[handlerName];
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const address = (() => {
    const href = String(document.location.href);
    const hash = href.indexOf('#');
    return hash < 0 ? href : href.slice(0, hash);
  })();
  const token = (() => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  })();
  const target = document;
  const maxCall = "@MAX_CALL_BYTES@";
  const maxHeader = "@MAX_HEADER_BYTES@";
  const maxInFlight = 64;
  const maxInFlightBytes = "@MAX_IN_FLIGHT_BYTES@";
  let inFlight = 0;
  let inFlightBytes = 0;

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
      // Lengths in UTF-16 code units: the header is ASCII but for the
      // command's name, which native code allows only a few bytes.
      if (header.length > maxHeader) return fail(id, 'page call refused: message too large');
      message = header + '\n' + (args === undefined ? '' : JSON.stringify(args));
    } catch (e) {
      return fail(id, 'page call refused: ' + String(e));
    }
    const bytes = message.length;
    if (inFlightBytes + bytes > maxInFlightBytes) {
      return fail(id, 'page call refused: too much data in flight');
    }
    ++inFlight;
    inFlightBytes += bytes;
    const settled = () => {
      --inFlight;
      inFlightBytes -= bytes;
    };
    post(message).then(
      (answer) => {
        settled();
        send('velmaris-bridge:reply', [id, String(answer)]);
      },
      (error) => {
        settled();
        fail(id, String(error && error.message ? error.message : error));
      });
  }, true);

  // A document shown again from the back/forward cache is the same
  // document, with the same listeners: native code is told so.
  globalThis.addEventListener('pageshow', (event) => {
    if (!event.persisted || address.length > maxHeader) return;
    post(JSON.stringify({ key, url: address, doc: token, op: 'shown' })).catch(() => {});
  });

  // Native code delivers events here; only the document that registered the
  // listeners passes them on.
  globalThis.__velmarisBridgeDeliver = (document, event, ids, payload) => {
    if (document !== token) return;
    send('velmaris-bridge:event', [event, ids, payload]);
  };
})();
