// The page's side of the bridge (docs/bridge.md), added before any page script runs.
(() => {
  if (window.__TALVENOR__) return;
  const port = window.webkit.messageHandlers.talvenor;
  // The window's secret, known to this script in the main frame only: any other frame can reach
  // the message handler too, and the shell answers no message without it.
  const key = "{{bridge key}}";
  const calls = new Map();
  const handlers = new Map();
  // Ids of calls and handlers start at a place of this document's own: a page loaded again
  // (after its web process ended) must not take an answer or a message meant for the one
  // before it. Blocks of 2^20 ids, all safe integers.
  let next = Math.floor(Math.random() * 2 ** 32) * 2 ** 20 + 1;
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
