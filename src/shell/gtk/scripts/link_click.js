// The opener's link-click rule: http, https, mailto and tel links that target a new window, or
// that are clicked with Ctrl or Shift held, open in the system's default handler.
(() => {
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(
      (node) => node instanceof Element && node.localName === "a");
    if (!anchor || !anchor.hasAttribute("href")) return;
    const text = (value) => (typeof value === "string" ? value : value?.baseVal ?? "");
    if (text(anchor.target) !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(text(anchor.href), document.baseURI);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    window.__TALVENOR__.invoke("plugin:opener|open_url", { url: url.href }).catch(() => undefined);
  });
})();
