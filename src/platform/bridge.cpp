/*
 * Builds the script that links the page to the native side. The script does nothing when
 * window.__OV__ already exists or the "ov" message handler is missing. Outgoing calls meet in
 * invoke, which posts the token, command and arguments as JSON text and parses the answer; listen,
 * emit, the chooser and outside links all go through it. In the other direction native code calls
 * __deliver and __channel with numeric ids, which the script looks up in its own maps, skipping
 * ids that are gone. Drag presses use a separate handler and post the bare token.
 */
#include "platform/bridge.hpp"

#include "lib/json.hpp"

namespace ov::platform {
namespace {

// Keep in step with web/src/lib/native.ts, which types this object.
constexpr const char* kBridge = R"JS((function () {
  'use strict';
  if (window.__OV__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ov;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const TOKEN = @TOKEN@;

  // Rejections carry the plain error text, never an Error object.
  const textOf = (e) => (e !== null && typeof e === 'object' && 'message' in e) ? String(e.message) : String(e);

  function invoke(cmd, args) {
    let text;
    try {
      text = JSON.stringify({ token: TOKEN, cmd: cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('the arguments of ' + String(cmd) + ' are not JSON: ' + textOf(e));
    }
    let answer;
    try {
      answer = post(text);
    } catch (e) {
      return Promise.reject(textOf(e));
    }
    // An answer comes as its JSON text.
    return Promise.resolve(answer).then((v) => {
      try {
        return JSON.parse(v);
      } catch (e) {
        throw 'the answer is not valid JSON';
      }
    }, (e) => { throw textOf(e); });
  }

  const handlers = new Map();
  let nextHandler = 1;

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen: the handler must be a function';
    const id = nextHandler++;
    handlers.set(id, handler);
    try {
      await invoke('plugin:event|listen', { event: event, target: { kind: 'Any' }, handler: id });
    } catch (e) {
      handlers.delete(id);
      throw e;
    }
    let done = false;
    return function unlisten() {
      if (done) return;
      done = true;
      handlers.delete(id);
      invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(() => {});
    };
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  // Called by the native side with the ids of the handlers listening to `event`.
  function deliver(event, ids, payload) {
    for (const id of ids) {
      const handler = handlers.get(id);
      if (!handler) continue;
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  // A channel: a handler the native side sends messages to, in order, for
  // as long as the call it was passed to runs (an update's progress).
  const channels = new Map();
  let nextChannel = 1;
  function makeChannel(onmessage) {
    if (typeof onmessage !== 'function') throw 'channel: the handler must be a function';
    const id = nextChannel++;
    channels.set(id, onmessage);
    return Object.freeze({
      id: id,
      toJSON: () => '__CHANNEL__:' + id,
      close: () => { channels.delete(id); },
    });
  }
  function deliverToChannel(id, message) {
    const handler = channels.get(id);
    if (!handler) return;
    try {
      handler(message);
    } catch (e) {
      console.error(e);
    }
  }

  function openDialog(options) {
    return invoke('plugin:dialog|open', { options: options === undefined ? {} : options });
  }

  // Links with target "_blank" to the outside world open in the system
  // browser; the web view does not follow them.
  const outside = /^(https?:\/\/|mailto:|tel:)/i;
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented) return;
    let node = e.target;
    while (node && node.nodeType !== 1) node = node.parentNode;
    const link = node && node.closest ? node.closest('a') : null;
    if (!link || link.target !== '_blank') return;
    const address = link.href;
    if (!address || !outside.test(address)) return;
    e.preventDefault();
    invoke('plugin:shell|open', { path: address }).catch((err) => console.error('opening a link failed:', err));
  });

  // The window drag region: a primary press on an element marked
  // "data-drag-region" itself (not on one of its children, the controls)
  // moves the window. The native side starts the move only while the button
  // is still down.
  const drag = window.webkit.messageHandlers.ov_drag;
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !drag) return;
    const node = e.target;
    if (!node || node.nodeType !== 1 || !node.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    drag.postMessage(TOKEN);
  });

  Object.defineProperty(window, '__OV__', {
    value: Object.freeze({
      invoke: invoke,
      event: Object.freeze({ listen: listen, emit: emit }),
      dialog: Object.freeze({ open: openDialog }),
      channel: makeChannel,
      __deliver: deliver,
      __channel: deliverToChannel,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

}  // namespace

// Fills the token into the script template. Inside the script it becomes a constant local to the
// enclosing function, and the frozen window.__OV__ object does not expose it. App::take_message
// and App::drag_message compare what the page sends with token_, so the script has to be built
// from that same string: with another one, calls are rejected and drag presses are ignored. A
// changed token therefore needs a newly built script.
std::string bridge_script(const std::string& token) {
  // Works on a copy, so the template keeps its placeholder for the next call.
  std::string js = kBridge;
  // The placeholder stands exactly once in the template, so the first hit is the right one. If it
  // were renamed there alone, find would return npos and replace would throw std::out_of_range.
  auto at = js.find("@TOKEN@");
  // 7 is the length of "@TOKEN@" and has to change along with it. dump() adds the quotes and any
  // escapes, so the token ab12 goes in as "ab12", a valid JavaScript string literal; without the
  // quotes the script would read it as an identifier.
  js.replace(at, 7, json(token).dump());
  return js;
}

}  // namespace ov::platform
