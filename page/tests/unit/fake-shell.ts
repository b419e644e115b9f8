// Stands in for src/shell.ts: commands go to handlers that a test installs, every call is
// logged, and events are delivered by the test.
import type { DownloadEvent, ShellEvent } from "../../src/shell";

export type { DownloadEvent, ShellEvent };

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

const handlers = new Map<string, Handler>();
const listeners = new Map<string, Set<(event: ShellEvent<unknown>) => void>>();
export const calls: Call[] = [];

export function reset(): void {
  handlers.clear();
  listeners.clear();
  calls.length = 0;
}

// A handler answers with its value (or a promise); throwing rejects the call with that value.
export function on(cmd: string, handler: Handler): void {
  handlers.set(cmd, handler);
}

export function commandsSent(): string[] {
  return calls.map((call) => call.cmd);
}

export function argsOf(cmd: string): Record<string, unknown>[] {
  return calls.filter((call) => call.cmd === cmd).map((call) => call.args);
}

export function emit(event: string, payload: unknown): void {
  for (const handler of listeners.get(event) ?? []) handler({ event, id: 1, payload });
}

export function listenerCount(event: string): number {
  return listeners.get(event)?.size ?? 0;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  calls.push({ cmd, args });
  const handler = handlers.get(cmd);
  if (!handler) return Promise.reject(`Command ${cmd} not found`);
  try {
    return Promise.resolve(handler(args) as T);
  } catch (failure) {
    return Promise.reject(failure);
  }
}

export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => void> {
  const set = listeners.get(event) ?? new Set();
  listeners.set(event, set);
  const entry = handler as (event: ShellEvent<unknown>) => void;
  set.add(entry);
  return () => set.delete(entry);
}

export class Update {
  constructor(
    readonly version: string,
    readonly rid: number,
  ) {}

  downloadAndInstall(onEvent?: (progress: DownloadEvent) => void): Promise<void> {
    return invoke("plugin:updater|download_and_install", { rid: this.rid, onEvent });
  }
}

export async function checkForUpdate(): Promise<Update | null> {
  const offer = await invoke<{ version: string; rid: number } | null>("plugin:updater|check");
  return offer ? new Update(offer.version, offer.rid) : null;
}

export function relaunch(): Promise<void> {
  return invoke("plugin:process|restart");
}

export function chooseFolder(title: string): Promise<string | null> {
  return invoke("plugin:dialog|open", { options: { title, directory: true, multiple: false } });
}

export function openUrl(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url });
}
