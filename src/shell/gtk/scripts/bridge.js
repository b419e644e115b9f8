// The page's side of the bridge (docs/bridge.md), added before any page script runs.
(() => {
  if (window.__TALVENOR__) return;
  const port = window.webkit.messageHandlers.talvenor;
  // The window's secret, known to this script in the main frame only: any other frame can reach
  // the message handler too, and the shell answers no message without it.
  const key = "{{bridge key}}";
  const calls = new Map();
  const handlers = new Map();
  let next = 1;
  const hand = (id, message) => {
    const handler = handlers.get(id);
    if (!handler) return;
    try {
      handler(message);
    } catch (error) {
      console.error(error);
    }
  };
  const bridge = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        calls.set(id, { resolve, reject });
        try {
          port.postMessage(JSON.stringify({ id, cmd, args: args === undefined ? {} : args, key }));
        } catch (error) {
          calls.delete(id);
          reject(String(error));
        }
      });
    },
    register(handler) {
      const id = next++;
      handlers.set(id, handler);
      return id;
    },
    unregister(id) {
      handlers.delete(id);
    },
    settle(id, ok, value) {
      const call = calls.get(id);
      if (!call) return;
      calls.delete(id);
      (ok ? call.resolve : call.reject)(value);
    },
    event(handler, record) {
      hand(handler, record);
    },
    channel(id, message) {
      hand(id, message);
    },
  };
  Object.defineProperty(window, "__TALVENOR__", { value: Object.freeze(bridge) });
})();
