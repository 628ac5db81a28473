// A stand-in for the native command channel, put on `window.__OV__` before
// any page script runs, exactly where the window layer's bridge puts it.
// Every call is logged; answers are held until the test gives them
// (`__fake.answer` / `__fake.fail`) unless a standing answer is set for the
// command (`__fake.auto`).
(() => {
  const calls = [];
  const pending = new Map();
  const listeners = new Map();
  const channels = new Map();
  let next = 1;
  let nextChannel = 1;
  const fake = {
    calls,
    auto: {},
    previewAtFirstCall: undefined,
    answer(id, value) {
      const p = pending.get(id);
      if (!p) throw new Error(`no pending call ${id}`);
      pending.delete(id);
      p.resolve(value);
    },
    fail(id, text) {
      const p = pending.get(id);
      if (!p) throw new Error(`no pending call ${id}`);
      pending.delete(id);
      p.reject(text);
    },
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h({ event, id: 0, payload });
    },
    open() {
      return [...pending.keys()];
    },
    /** Sends `message` on the channel an argument named "__CHANNEL__:{id}". */
    send(ref, message) {
      const id = Number(String(ref).replace('__CHANNEL__:', ''));
      const handler = channels.get(id);
      if (!handler) throw new Error(`no open channel ${ref}`);
      handler(message);
    },
    openChannels() {
      return [...channels.keys()];
    },
  };
  window.__fake = fake;
  window.__OV__ = {
    invoke(cmd, args) {
      // Whether the preview script had run when the page sent its first command.
      if (fake.previewAtFirstCall === undefined) {
        fake.previewAtFirstCall = customElements.get('ov-part-preview') !== undefined;
      }
      const call = { id: next++, cmd, args: JSON.parse(JSON.stringify(args ?? {})) };
      calls.push(call);
      const auto = fake.auto[cmd];
      if (auto) return auto.error !== undefined ? Promise.reject(auto.error) : Promise.resolve(auto.value);
      return new Promise((resolve, reject) => pending.set(call.id, { resolve, reject }));
    },
    event: {
      listen(event, handler) {
        calls.push({ id: next++, cmd: `listen:${event}`, args: null });
        if (!listeners.has(event)) listeners.set(event, []);
        listeners.get(event).push(handler);
        return Promise.resolve(() => {
          listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
        });
      },
    },
    channel(onmessage) {
      const id = nextChannel++;
      channels.set(id, onmessage);
      return Object.freeze({ id, toJSON: () => `__CHANNEL__:${id}`, close: () => channels.delete(id) });
    },
    dialog: {
      open(options) {
        calls.push({ id: next++, cmd: 'dialog', args: options });
        return Promise.resolve(null);
      },
    },
  };
})();
