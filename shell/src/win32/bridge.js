// The page's end of the shell's command bridge over WebView2's web messages.
// __shell_bridge__.invoke(command, args) posts {"command", "args", "id"} as text; the shell
// checks the call against the permission set and posts back {"id", "ok"} or {"id", "error"},
// which settles the promise. Nothing here decides what may run: the shell does.
(function () {
  'use strict';
  var webview = window.chrome && window.chrome.webview;
  if (!webview || Object.prototype.hasOwnProperty.call(window, '__shell_bridge__')) return;
  // Kept before the page's own scripts can replace them.
  var stringify = JSON.stringify;
  var post = webview.postMessage.bind(webview);
  var encoder = new TextEncoder();
  var limit = 1048576; // the shell refuses longer messages unread, without an id to answer
  var pending = new Map();
  var next = 1;

  webview.addEventListener('message', function (event) {
    var reply = event.data;
    if (reply === null || typeof reply !== 'object' || typeof reply.id !== 'number') return;
    var call = pending.get(reply.id);
    if (call === undefined) return;
    pending.delete(reply.id);
    if (Object.prototype.hasOwnProperty.call(reply, 'error')) {
      call.reject(new Error(String(reply.error)));
    } else {
      call.resolve(reply.ok);
    }
  });

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      if (args === undefined) args = {};
      if (args === null || typeof args !== 'object' || Array.isArray(args)) {
        reject(new TypeError('the arguments of ' + String(command) + ' must be an object'));
        return;
      }
      var id = next++;
      var message = stringify({ command: String(command), args: args, id: id });
      if (encoder.encode(message).length > limit) {
        reject(new RangeError('the call of ' + String(command) + ' is too large'));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(message);
      } catch (failure) {
        pending.delete(id);
        reject(failure);
      }
    });
  }

  Object.defineProperty(window, '__shell_bridge__', {
    value: Object.freeze({ invoke: invoke }),
    enumerable: false,
    configurable: false,
    writable: false
  });
})();
