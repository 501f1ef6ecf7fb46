// Task records asked for by id: tasks whose events came before their records (a batch started
// elsewhere, a task the page missed), and tasks a "paused" event left in doubt. Their records are
// asked for a piece at a time: a batch of thousands then costs answers of a bounded size, each
// merged in its own turn, and never the whole list.
import { getDownloadTasks, type DownloadTask } from "../lib/api";

export const NAMED_PIECE = 500;
// Between two asks the ids gather: a batch whose events come over a minute then asks a few
// hundred times, not once per handful of events (each ask reads the whole native table).
export const NAMED_WAIT_MS = 100;
// A refused ask is tried again after the wait, with its ids; after this many refusals in a row
// one load of the whole list stands in for the asks by id, and they stop.
export const NAMED_TRIES = 3;

/** What the asks need of the task table. */
export interface RecordsByIdHooks {
  /** What the page last took of a task's events (the stale filter's numbers), if anything. */
  eventMark(id: string): string | undefined;
  /** The load of the whole list that runs, if one does. */
  wholeLoad(): Promise<void> | null;
  /** Loads the whole list. */
  loadAll(): Promise<void>;
  /** Merges a piece of records; the tasks of `settled` take the records' state. */
  merge(records: DownloadTask[], settled: ReadonlySet<string>): void;
}

export interface RecordsById {
  /** Asks for the record of a task an event named before the table held it. */
  ask(id: string): Promise<void>;
  /** Asks for the record of a task whose state a "paused" event left in doubt. */
  check(id: string): Promise<void>;
  inDoubt(id: string): boolean;
  /** Another event of the task told its state anew: the record asked for need not settle it. */
  settle(id: string): void;
  /** A load of the whole list answered for these records: those not in doubt are not asked for. */
  listed(records: readonly DownloadTask[]): void;
  /** Forgets every ask: the page's start state. */
  reset(): void;
}

export function recordsById(hooks: RecordsByIdHooks): RecordsById {
  const unlisted = new Set<string>();
  let fetching: Promise<void> | null = null;
  // Tasks in doubt, with what the page had taken of the task's events when the ask went out
  // (none until then). An answer is newer than every event that came before the ask was sent,
  // so its state stands when no event was taken for the task since; one that came meanwhile may
  // be newer than the answer, and its state is kept.
  const doubted = new Map<string, string | undefined>();

  async function fetchUnlisted(): Promise<void> {
    let refused = 0;
    for (;;) {
      await new Promise<void>((done) => setTimeout(done, NAMED_WAIT_MS));
      if (unlisted.size === 0) return;
      // A load of the whole list that runs may answer them; those it lacks are asked for after.
      const whole = hooks.wholeLoad();
      if (whole) {
        await whole;
        continue;
      }
      const ids: string[] = [];
      for (const id of unlisted) {
        if (ids.length === NAMED_PIECE) break;
        ids.push(id);
      }
      for (const id of ids) {
        unlisted.delete(id);
        if (doubted.has(id)) doubted.set(id, hooks.eventMark(id) ?? "");
      }
      try {
        const list = await getDownloadTasks(ids);
        refused = 0;
        if (Array.isArray(list)) merge(list, ids);
      } catch (e) {
        console.error("get_download_tasks failed", e);
        if (++refused < NAMED_TRIES) {
          for (const id of ids) unlisted.add(id);
          continue;
        }
        unlisted.clear();
        doubted.clear();
        await hooks.loadAll();
        return;
      }
    }
  }

  function merge(records: DownloadTask[], asked: string[]) {
    const settled = new Set<string>();
    for (const id of asked) {
      if (!doubted.has(id)) continue;
      const mark = doubted.get(id);
      // Asked again meanwhile (another pause): that answer settles it.
      if (mark === undefined) continue;
      if (mark === (hooks.eventMark(id) ?? "")) settled.add(id);
      doubted.delete(id);
    }
    hooks.merge(records, settled);
  }

  function ask(id: string): Promise<void> {
    unlisted.add(id);
    fetching ??= fetchUnlisted().finally(() => {
      fetching = null;
    });
    return fetching;
  }

  return {
    ask,
    check(id) {
      doubted.set(id, undefined);
      return ask(id);
    },
    inDoubt: (id) => doubted.has(id),
    settle(id) {
      doubted.delete(id);
    },
    listed(records) {
      for (const r of records) if (r && typeof r.id === "string" && !doubted.has(r.id)) unlisted.delete(r.id);
    },
    reset() {
      unlisted.clear();
      doubted.clear();
      fetching = null;
    },
  };
}
