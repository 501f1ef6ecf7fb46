import type { DownloadTask } from "../lib/api";

/** A task record as the native side lists it: a paused file of owner/repo, with `fields` over it. */
export const taskRecord = (id: string, fields: Partial<DownloadTask> = {}): DownloadTask => ({
  id,
  repo_id: "owner/repo",
  filename: "m.gguf",
  save_path: "/d/m.gguf",
  total_size: 100,
  downloaded_size: 40,
  status: "Paused",
  speed: 0,
  retry_count: 0,
  max_retries: 3,
  created_at: "",
  updated_at: "",
  eta_secs: null,
  ...fields,
});
