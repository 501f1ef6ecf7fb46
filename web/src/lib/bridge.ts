// The page's road to the native side: commands, events and the few shell operations the page
// may use. The shell publishes one object, "brisel", over Qt's web channel; everything here
// wraps its two calls (`invoke`, `shell`) and its two signals (`settled`, `events`).

export interface EventEnvelope<T = unknown> {
  event: string;
  payload: T;
}
export type EventHandler<T = unknown> = (envelope: EventEnvelope<T>) => void;
export type Unlisten = () => void;

interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  directory?: boolean;
  multiple?: boolean;
  /** With `directory`: refuse (reject with a text) a chosen folder that cannot take a file. */
  writable?: boolean;
}

interface Signal<A extends unknown[]> {
  connect(fn: (...args: A) => void): void;
}
/** The object the shell publishes on the channel. */
export interface NativeObject {
  invoke(id: number, name: string, argsJson: string): void;
  shell(id: number, operation: string, argsJson: string): void;
  settled: Signal<[id: number, ok: boolean, json: string]>;
  /** The events that came together, as a JSON array of {event, payload}. */
  events: Signal<[batchJson: string]>;
}

/** How the bridge reaches the shell; the default loads Qt's channel script from our origin. */
export type Connector = () => Promise<NativeObject>;

declare global {
  interface Window {
    qt?: { webChannelTransport: unknown };
    QWebChannel?: new (transport: unknown, ready: (channel: { objects: Record<string, unknown> }) => void) => unknown;
    __BRISEL_BRIDGE__?: Bridge;
  }
}

const NO_SHELL_TEXT = "The desktop shell is not available";

// The channel's script and handshake wait for the page's first frame (or 200 ms, when no frame
// comes, as in a hidden window): they are no part of what the first paint needs.
const firstFrameOut = () =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, 200);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });

const qtConnector: Connector = () => firstFrameOut().then(() => qtChannel());

const qtChannel = () =>
  new Promise<NativeObject>((resolve, reject) => {
    const transport = window.qt?.webChannelTransport;
    if (!transport) {
      reject(NO_SHELL_TEXT);
      return;
    }
    const connect = () => {
      if (!window.QWebChannel) {
        reject(NO_SHELL_TEXT);
        return;
      }
      new window.QWebChannel(transport, (channel) => {
        const native = channel.objects.brisel as NativeObject | undefined;
        if (native) resolve(native);
        else reject(NO_SHELL_TEXT);
      });
    };
    if (window.QWebChannel) {
      connect();
      return;
    }
    // Served by the shell from the page's own origin, so the policy's 'self' covers it.
    const script = document.createElement("script");
    script.src = "/qwebchannel.js";
    script.onload = connect;
    script.onerror = () => reject(NO_SHELL_TEXT);
    document.head.appendChild(script);
  });

export class Bridge {
  private native: Promise<NativeObject> | null = null;
  private nextId = 1;
  private pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  private handlers = new Map<string, Set<EventHandler>>();

  constructor(private readonly connector: Connector = qtConnector) {}

  private connect(): Promise<NativeObject> {
    if (!this.native) {
      this.native = this.connector().then((native) => {
        native.settled.connect((id, ok, json) => this.settle(id, ok, json));
        native.events.connect((batchJson) => this.deliverAll(batchJson));
        return native;
      });
    }
    return this.native;
  }

  private settle(id: number, ok: boolean, json: string) {
    const call = this.pending.get(id);
    if (!call) return;
    this.pending.delete(id);
    if (ok) {
      let value: unknown;
      try {
        value = JSON.parse(json);
      } catch {
        call.reject(`Malformed answer: ${json}`);
        return;
      }
      call.resolve(value);
    } else {
      call.reject(json);
    }
  }

  private deliverAll(batchJson: string) {
    let batch: unknown;
    try {
      batch = JSON.parse(batchJson);
    } catch {
      return;
    }
    if (!Array.isArray(batch)) return;
    for (const entry of batch as Array<Partial<EventEnvelope> | null>) {
      if (entry && typeof entry.event === "string") this.deliver(entry.event, entry.payload);
    }
  }

  private deliver(name: string, payload: unknown) {
    const handlers = this.handlers.get(name);
    if (!handlers || handlers.size === 0) return;
    for (const handler of [...handlers]) {
      try {
        handler({ event: name, payload });
      } catch (e) {
        console.error(`Handler of "${name}" failed`, e);
      }
    }
  }

  private call(send: (native: NativeObject, id: number) => void): Promise<unknown> {
    return this.connect().then(
      (native) =>
        new Promise((resolve, reject) => {
          const id = this.nextId++;
          this.pending.set(id, { resolve, reject });
          send(native, id);
        }),
    );
  }

  /** Runs one of the application's commands; rejects with the command's error text. */
  invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.call((native, id) => native.invoke(id, name, JSON.stringify(args))) as Promise<T>;
  }

  /** Calls one of the shell's own operations ("window.minimize", ...); the shell checks the grant. */
  callShell<T = unknown>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.call((native, id) => native.shell(id, operation, JSON.stringify(args))) as Promise<T>;
  }

  /** Listens to a native event; resolves to the function that ends the subscription. */
  async listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    await this.callShell("event.listen", { event });
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    const h = handler as EventHandler;
    set.add(h);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      set.delete(h);
      this.callShell("event.unlisten", { event }).catch(() => {});
    };
  }

  readonly appWindow = {
    isMaximized: () => this.callShell<boolean>("window.is_maximized"),
    minimize: () => this.callShell<null>("window.minimize"),
    toggleMaximize: () => this.callShell<null>("window.toggle_maximize"),
    onResized: (handler: EventHandler<{ width: number; height: number }>) => this.listen("window-resized", handler),
  };

  readonly dialog = {
    /** A chosen path, or null when the user cancels. */
    open: (options: OpenDialogOptions = {}) => this.callShell<string | string[] | null>("dialog.open", { ...options }),
  };

  readonly opener = {
    openUrl: (url: string) => this.callShell<null>("opener.open_url", { url }),
  };
}

const bridge = new Bridge();
export const invoke = bridge.invoke.bind(bridge);
export const listen = bridge.listen.bind(bridge);
export const appWindow = bridge.appWindow;
export const dialog = bridge.dialog;
export const opener = bridge.opener;

if (typeof window !== "undefined") window.__BRISEL_BRIDGE__ = bridge;
