/*
 * Holds the injected page scripts as raw string literals, so their JavaScript is kept byte for
 * byte.
 */
#include "shell/gtk/page_scripts.hpp"

namespace talvenor::shell::gtk {

// The early return makes a second injection do nothing, and the frozen, non-writable property
// cannot be replaced by the page. Calls and listeners draw ids from the one counter, so a call id
// never equals a handler id. invoke keeps each promise in calls until settle(id, ok, value)
// resolves or rejects it, and an unknown or already settled id is ignored. A listener that throws
// is only logged, so it cannot stop later deliveries.
const std::string_view bridge_script = R"js((() => {
  if (window.__TALVENOR__) return;
  const port = window.webkit.messageHandlers.talvenor;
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
          port.postMessage(JSON.stringify({ id, cmd, args: args === undefined ? {} : args }));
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
)js";

// Only unhandled primary clicks without Meta or Alt are considered. composedPath finds an anchor
// even inside a shadow root. An SVG anchor's href is an SVGAnimatedString, so its baseVal is used
// instead. The link is resolved against document.baseURI, and only the listed schemes are sent to
// the opener, whose failures are swallowed.
const std::string_view link_click_script = R"js((() => {
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(
      (node) => node instanceof Element && node.localName === "a");
    if (!anchor || !anchor.hasAttribute("href")) return;
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href instanceof SVGAnimatedString ? anchor.href.baseVal : anchor.href, document.baseURI);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    window.__TALVENOR__.invoke("plugin:opener|open_url", { url: url.href }).catch(() => undefined);
  });
})();
)js";

}  // namespace talvenor::shell::gtk
