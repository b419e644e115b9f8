// The page's side of the bridge to the launcher's shell. Nothing else in the page knows how
// calls travel; the page's tests replace this one module.
//
// The shell injects `window.__TALVENOR__` before any page script runs (docs/bridge.md).

interface Bridge {
  invoke(cmd: string, args: unknown): Promise<unknown>;
  register(handler: (message: unknown) => void): number;
  unregister(id: number): void;
}

declare global {
  interface Window {
    __TALVENOR__?: Bridge;
  }
}

function bridge(): Bridge {
  const found = window.__TALVENOR__;
  if (!found) throw new Error("The launcher's shell is not available.");
  return found;
}

// A command of the launcher or of the shell ("plugin:" part "|" name) with a JSON object of
// arguments. It resolves with the answer, or rejects with the command's error value (a text).
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

// Ordered messages from native code to one handler, passed to a command as an argument.
export class Channel<T> {
  readonly id: number;

  constructor(onmessage: (message: T) => void) {
    this.id = bridge().register((message) => onmessage(message as T));
  }

  close(): void {
    bridge().unregister(this.id);
  }

  toJSON(): { $channel: number } {
    return { $channel: this.id };
  }
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

// Subscribes to an event from any source; resolves with the function that ends the
// subscription.
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => void> {
  const handlerId = bridge().register((record) => handler(record as ShellEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, handler: handlerId });
  } catch (error) {
    bridge().unregister(handlerId);
    throw error;
  }
  return () => {
    bridge().unregister(handlerId);
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

// The self-updater.
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
}

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date ?? null;
    this.body = metadata.body ?? null;
  }

  download(onEvent?: (progress: DownloadEvent) => void): Promise<void> {
    return this.withChannel("plugin:updater|download", onEvent);
  }

  install(): Promise<void> {
    return invoke("plugin:updater|install", { rid: this.rid });
  }

  downloadAndInstall(onEvent?: (progress: DownloadEvent) => void): Promise<void> {
    return this.withChannel("plugin:updater|download_and_install", onEvent);
  }

  // Releases the native handle of this offer.
  close(): Promise<void> {
    return invoke("plugin:resources|close", { rid: this.rid });
  }

  private async withChannel(cmd: string, onEvent?: (progress: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<DownloadEvent>((message) => onEvent?.(message));
    try {
      await invoke(cmd, { onEvent: channel, rid: this.rid });
    } finally {
      channel.close();
    }
  }
}

// Asks for a newer launcher: null when none is offered.
export async function checkForUpdate(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>("plugin:updater|check", {});
  return metadata ? new Update(metadata) : null;
}

// Process control.
export function relaunch(): Promise<void> {
  return invoke("plugin:process|restart");
}

export function exit(code = 0): Promise<void> {
  return invoke("plugin:process|exit", { code });
}

// The native folder chooser: one folder, with a window title; null when the player cancels.
export function chooseFolder(title: string): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { options: { title, directory: true, multiple: false } });
}

// Opens an address in the system's default handler (browser, mail program).
export function openUrl(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url });
}
