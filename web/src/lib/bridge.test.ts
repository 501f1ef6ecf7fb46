import { describe, expect, it } from "vitest";
import { Bridge, type NativeObject } from "./bridge";

// A stand-in for the shell's object on the channel: answers calls through `settled` and pushes
// events through `events` (those that came together in one message), as the real one does over
// the web channel.
function fakeNative(answer: (kind: "invoke" | "shell", name: string, args: unknown) => [boolean, string] | null) {
  const settled: Array<(id: number, ok: boolean, json: string) => void> = [];
  const events: Array<(batch: string) => void> = [];
  const calls: Array<[string, string, unknown]> = [];
  const native: NativeObject = {
    invoke(id, name, argsJson) {
      calls.push(["invoke", name, JSON.parse(argsJson)]);
      const a = answer("invoke", name, JSON.parse(argsJson));
      if (a) queueMicrotask(() => settled.forEach((f) => f(id, a[0], a[1])));
    },
    shell(id, op, argsJson) {
      calls.push(["shell", op, JSON.parse(argsJson)]);
      const a = answer("shell", op, JSON.parse(argsJson)) ?? [true, "null"];
      queueMicrotask(() => settled.forEach((f) => f(id, a[0], a[1])));
    },
    settled: { connect: (f) => settled.push(f) },
    events: { connect: (f) => events.push(f) },
  };
  const send = (batch: string) => events.forEach((f) => f(batch));
  return { native, calls, send, push: (event: string, payload: unknown) => send(JSON.stringify([{ event, payload }])) };
}

describe("the bridge", () => {
  it("resolves with the JSON answer and rejects with the error text itself", async () => {
    const fake = fakeNative((_, name) => (name === "get_download_tasks" ? [true, '[{"id":"a"}]'] : [false, `Command ${name} not found`]));
    const bridge = new Bridge(() => Promise.resolve(fake.native));
    await expect(bridge.invoke("get_download_tasks")).resolves.toEqual([{ id: "a" }]);
    await expect(bridge.invoke("nope", { x: 1 })).rejects.toBe("Command nope not found");
    expect(fake.calls).toEqual([
      ["invoke", "get_download_tasks", {}],
      ["invoke", "nope", { x: 1 }],
    ]);
  });

  it("settles each call by its own id, whatever order the answers come in", async () => {
    const pending: Array<() => void> = [];
    let settle: ((id: number, ok: boolean, json: string) => void) | undefined;
    const native: NativeObject = {
      invoke: (id, name) => pending.push(() => settle!(id, true, JSON.stringify(name))),
      shell: () => {},
      settled: { connect: (f) => (settle = f) },
      events: { connect: () => {} },
    };
    const bridge = new Bridge(() => Promise.resolve(native));
    const a = bridge.invoke("first");
    const b = bridge.invoke("second");
    await new Promise((r) => setTimeout(r, 0));
    pending[1]();
    pending[0]();
    await expect(a).resolves.toBe("first");
    await expect(b).resolves.toBe("second");
  });

  it("hands events to listeners as {event, payload} until they unlisten", async () => {
    const fake = fakeNative(() => null);
    const bridge = new Bridge(() => Promise.resolve(fake.native));
    const got: unknown[] = [];
    const unlisten = await bridge.listen("download-event", (e) => got.push(e));
    fake.push("download-event", { type: "paused", task_id: "t" });
    fake.push("other-event", { x: 1 });
    unlisten();
    unlisten(); // a second call does nothing
    fake.push("download-event", { type: "cancelled", task_id: "t" });
    await new Promise((r) => setTimeout(r, 0));
    expect(got).toEqual([{ event: "download-event", payload: { type: "paused", task_id: "t" } }]);
    expect(fake.calls.filter((c) => c[0] === "shell")).toEqual([
      ["shell", "event.listen", { event: "download-event" }],
      ["shell", "event.unlisten", { event: "download-event" }],
    ]);
  });

  it("hands the events of one message to their listeners in order, skipping what is not an event", async () => {
    const fake = fakeNative(() => null);
    const bridge = new Bridge(() => Promise.resolve(fake.native));
    const got: unknown[] = [];
    await bridge.listen("download-event", (e) => got.push(e.payload));
    await bridge.listen("window-resized", (e) => got.push(e.payload));
    fake.send(
      JSON.stringify([
        { event: "download-event", payload: 1 },
        null,
        { payload: 9 },
        { event: "window-resized", payload: { width: 5 } },
        { event: "download-event", payload: 2 },
      ]),
    );
    fake.send("not json");
    fake.send('{"event":"download-event","payload":3}');
    expect(got).toEqual([1, { width: 5 }, 2]);
  });

  it("maps the window, dialog and opener calls onto the shell's operations", async () => {
    const fake = fakeNative((kind, op) => (kind === "shell" && op === "window.is_maximized" ? [true, "true"] : null));
    const bridge = new Bridge(() => Promise.resolve(fake.native));
    await expect(bridge.appWindow.isMaximized()).resolves.toBe(true);
    await bridge.appWindow.minimize();
    await bridge.appWindow.toggleMaximize();
    await bridge.dialog.open({ title: "t", directory: true, multiple: false });
    await bridge.opener.openUrl("https://example.org/");
    expect(fake.calls.map((c) => [c[1], c[2]])).toEqual([
      ["window.is_maximized", {}],
      ["window.minimize", {}],
      ["window.toggle_maximize", {}],
      ["dialog.open", { title: "t", directory: true, multiple: false }],
      ["opener.open_url", { url: "https://example.org/" }],
    ]);
  });

  it("rejects every call with a text when there is no shell", async () => {
    const bridge = new Bridge(() => Promise.reject("The desktop shell is not available"));
    await expect(bridge.invoke("get_download_tasks")).rejects.toBe("The desktop shell is not available");
    await expect(bridge.listen("download-event", () => {})).rejects.toBe("The desktop shell is not available");
  });
});
