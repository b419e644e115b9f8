// A stand-in for the shell's injected bridge, run in the browser before the page's script.
// Each command answers from the scenario: a value, {"$fail": text} to reject, {"$pending": true}
// never to answer, {"$held": value} to answer with the value once the test calls
// `release(cmd)`, or {"$sequence": [...]} for successive answers (the last one repeats).
// A command that the scenario does not name is refused as the shell would refuse it, and kept
// in `unexpected`, so that a test fails on anything the page asks that it did not plan for.
(() => {
  const scenario = window.__SCENARIO__ ?? {};
  const handlers = new Map();
  const eventHandlers = new Map();
  let nextId = 1;
  const held = new Map();
  const fake = {
    calls: [],
    unexpected: [],
    channels: [],
    emit(event, payload) {
      for (const id of eventHandlers.get(event) ?? []) handlers.get(id)?.({ event, id: 1, payload });
    },
    send(channel, message) {
      handlers.get(channel)?.(message);
    },
    release(cmd) {
      for (const answer of held.get(cmd) ?? []) answer();
      held.delete(cmd);
    },
  };
  const answer = (cmd) => {
    const entry = scenario[cmd];
    if (entry && Array.isArray(entry.$sequence)) {
      const index = Math.min(fake.calls.filter((call) => call.cmd === cmd).length - 1, entry.$sequence.length - 1);
      return entry.$sequence[index];
    }
    return entry;
  };
  window.__FAKE__ = fake;
  window.__TALVENOR__ = Object.freeze({
    invoke(cmd, args) {
      fake.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (cmd === "plugin:event|listen") {
        const list = eventHandlers.get(args.event) ?? [];
        list.push(args.handler);
        eventHandlers.set(args.event, list);
        return Promise.resolve(nextId++);
      }
      if (cmd === "plugin:event|unlisten") return Promise.resolve(null);
      if (args && args.onEvent && typeof args.onEvent.toJSON === "function") {
        fake.channels.push(args.onEvent.toJSON().$channel);
      }
      if (!(cmd in scenario)) {
        fake.unexpected.push(cmd);
        return Promise.reject(`Command ${cmd} not found`);
      }
      const value = answer(cmd);
      if (value && typeof value === "object" && "$fail" in value) return Promise.reject(value.$fail);
      if (value && typeof value === "object" && value.$pending) return new Promise(() => undefined);
      if (value && typeof value === "object" && "$held" in value) {
        return new Promise((resolve) => held.set(cmd, [...(held.get(cmd) ?? []), () => resolve(value.$held)]));
      }
      return Promise.resolve(value);
    },
    register(fn) {
      const id = nextId++;
      handlers.set(id, fn);
      return id;
    },
    unregister(id) {
      handlers.delete(id);
    },
  });
})();
