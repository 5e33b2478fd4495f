// The service's pages in the main window hold the notification permission
// from the start. The engine answers Notification.requestPermission() with
// "denied" when no click or key press led to it, even once the permission
// is granted; a web app that asks while it loads would conclude that
// notifications are blocked. Once the permission is granted, asking again
// gets "granted", through the promise and the callback alike, at any time;
// otherwise the engine answers as before.
(() => {
  'use strict';
  if (typeof Notification !== 'function') return;
  const engineRequest = Notification.requestPermission;
  if (typeof engineRequest !== 'function') return;
  const requestPermission = {
    requestPermission(callback) {
      if (Notification.permission !== 'granted') {
        return Reflect.apply(engineRequest, Notification, arguments);
      }
      return Promise.resolve().then(() => {
        if (typeof callback === 'function') {
          try {
            callback('granted');
          } catch (e) {
            reportError(e);
          }
        }
        return 'granted';
      });
    },
  }.requestPermission;
  Object.defineProperty(Notification, 'requestPermission', {
    value: requestPermission,
    writable: true,
    configurable: true,
    enumerable: true,
  });
})();
