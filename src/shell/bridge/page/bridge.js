// The page's global object of the bridge: window.__VELMARIS__.
//
//   invoke(command, args) -> Promise of the answer (rejects with a string)
//   listen(event, handler) -> Promise of a function that stops listening
//   unlisten(event, id)
//   window.startDragging(), window.toggleMaximize()
//
// Calls travel as DOM events to the bridge's own script world
// (bridge-world.js), which adds the invocation key and this document's
// identity. Elements with the attribute data-velmaris-drag-region move the
// window when dragged with the primary button and toggle maximise on a
// double click.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VELMARIS__')) return;
  const target = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const on = EventTarget.prototype.addEventListener;
  const Event_ = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const Promise_ = Promise;
  const Map_ = Map;
  const apply = Reflect.apply;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;

  // The bridge's own world refuses longer calls too (message.h).
  const maxCall = 256 * 1024;
  let nextId = 1;
  const pending = new Map_();
  const handlers = new Map_();

  const reportLater = (error) => setTimeout(() => { throw error; }, 0);

  apply(on, target, ['velmaris-bridge:reply', (event) => {
    if (typeof event.detail !== 'string') return;
    let id, answer;
    try {
      [id, answer] = parse(event.detail);
      answer = parse(answer);
    } catch (e) {
      return;
    }
    const call = apply(mapGet, pending, [id]);
    if (!call) return;
    apply(mapDelete, pending, [id]);
    if (answer && answer.ok === true) call.resolve(answer.value);
    else call.reject(answer && typeof answer.error === 'string' ? answer.error : 'bridge: malformed answer');
  }]);

  apply(on, target, ['velmaris-bridge:event', (event) => {
    if (typeof event.detail !== 'string') return;
    let name, ids, payload;
    try {
      [name, ids, payload] = parse(event.detail);
      payload = parse(payload);
    } catch (e) {
      return;
    }
    for (const id of ids) {
      const handler = apply(mapGet, handlers, [id]);
      if (typeof handler !== 'function') continue;
      try {
        handler({ event: name, id, payload });
      } catch (e) {
        reportLater(e);
      }
    }
  }]);

  const invoke = (command, args = {}) => new Promise_((resolve, reject) => {
    if (typeof command !== 'string') return reject('command must be a string');
    const id = nextId++;
    let detail;
    try {
      detail = stringify([id, command, args]);
    } catch (e) {
      return reject('invalid args for command `' + command + '`: ' + String(e));
    }
    if (detail.length > maxCall) return reject('page call refused: message too large');
    apply(mapSet, pending, [id, { resolve, reject }]);
    const accepted = !apply(dispatch, target, [new Event_('velmaris-bridge:call', { detail, cancelable: true })]);
    if (!accepted) {
      apply(mapDelete, pending, [id]);
      reject('the page bridge is not available in this document');
    }
  });

  const unlisten = (event, id) => {
    apply(mapDelete, handlers, [id]);
    return invoke('plugin:event|unlisten', { event, eventId: id });
  };

  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise_.reject('handler must be a function');
    const id = nextId++;
    apply(mapSet, handlers, [id, handler]);
    return invoke('plugin:event|listen', { event, handler: id }).then(
      () => () => unlisten(event, id),
      (error) => {
        apply(mapDelete, handlers, [id]);
        throw error;
      });
  };

  const windowOps = Object.freeze({
    startDragging: () => invoke('plugin:window|start_dragging'),
    toggleMaximize: () => invoke('plugin:window|internal_toggle_maximize'),
  });

  Object.defineProperty(window, '__VELMARIS__', {
    value: { invoke, listen, unlisten, window: windowOps },
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // Drag regions. The move starts only once the pointer has moved a few
  // pixels with the primary button still held: a window manager that is
  // asked to move the window after the button was released stays in move
  // mode until the next click.
  const dragAttribute = 'data-velmaris-drag-region';
  const threshold = 4;
  let press = null;
  const inRegion = (event) => event.target instanceof Element && event.target.hasAttribute(dragAttribute);
  apply(on, window, ['mousedown', (event) => {
    press = null;
    if (event.button !== 0 || event.detail > 1 || !inRegion(event)) return;
    press = { x: event.screenX, y: event.screenY };
  }, true]);
  apply(on, window, ['mousemove', (event) => {
    if (!press) return;
    if ((event.buttons & 1) === 0) {
      press = null;
      return;
    }
    if (Math.abs(event.screenX - press.x) < threshold && Math.abs(event.screenY - press.y) < threshold) return;
    press = null;
    invoke('plugin:window|start_dragging').catch(() => {});
  }, true]);
  apply(on, window, ['mouseup', () => { press = null; }, true]);
  apply(on, window, ['dblclick', (event) => {
    if (event.button !== 0 || !inRegion(event)) return;
    invoke('plugin:window|internal_toggle_maximize').catch(() => {});
  }, true]);
})();
