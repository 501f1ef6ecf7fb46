// The native commands the page runs, one function each, with what they take and answer.
// Every call goes through the bridge's invoke; a refusal rejects with the command's error text.
import { invoke } from "./bridge";

// --- Downloads

export type TaskStatus = "Pending" | "Downloading" | "Paused" | "Verifying" | "Completed" | "Cancelled" | { Failed: string };

/** A task record in the native task list's form (placeholders lack the last four keys). */
export interface DownloadTask {
  id: string;
  repo_id: string;
  filename: string;
  save_path: string;
  total_size: number;
  downloaded_size: number;
  status: TaskStatus;
  speed: number;
  retry_count: number;
  max_retries: number;
  created_at: string;
  updated_at: string;
  eta_secs: number | null;
  chunks?: unknown[] | null;
  manifest_path?: string | null;
  priority?: number;
  owner_id?: string | null;
  /** The digest the first start was given (absent from a record the page made itself). */
  sha256_expected?: string | null;
}

/** One requested file of a batch start. */
export interface FileDownloadSpec {
  filename: string;
  size: number;
  sha256?: string;
  rename_to?: string;
}

export interface BatchRequest {
  repoId: string;
  files: FileDownloadSpec[];
  saveDir: string;
  /** null: the native side's own hub address. */
  mirrorUrl: string | null;
  token: string | null;
}

/** Starts one task per file; answers the new tasks' ids. */
export const startDownloadBatch = (request: BatchRequest) => invoke<string[]>("start_download_batch", { ...request });
/** Every task's record; with `ids`, only those tasks' records (in the list's order). */
export const getDownloadTasks = (ids?: string[]) => invoke<DownloadTask[]>("get_download_tasks", ids ? { ids } : {});
export const pauseDownload = (taskId: string) => invoke<unknown>("pause_download", { taskId });
export const resumeDownload = (taskId: string) => invoke<unknown>("resume_download", { taskId });
export const cancelDownload = (taskId: string) => invoke<unknown>("cancel_download", { taskId });
/** Makes a paused task of an unfinished download's side file; answers its id. */
export const importUnfinishedDownload = (metaPath: string) => invoke<string>("import_unfinished_download", { metaPath });

// --- The hub

/** One entry of a repository listing, kept as the hub sent it. */
export interface HubTreeEntry {
  type?: string;
  path?: string;
  size?: number;
  oid?: string;
  lfs?: { size?: number; oid?: string; [key: string]: unknown };
  [key: string]: unknown;
}

export const fetchRepoFiles = (repoId: string, mirrorUrl: string | null, token: string | null) =>
  invoke<HubTreeEntry[]>("fetch_repo_files", { repoId, mirrorUrl, token });
/** The round trip to a source in milliseconds. */
export const testMirrorSpeed = (mirrorUrl: string) => invoke<number>("test_mirror_speed", { mirrorUrl });

/** The answer of the token check. */
export interface TokenValidation {
  valid: boolean;
  username: string | null;
  email: string | null;
  error: string | null;
  scopes: unknown[];
}
export const validateHfToken = (token: string) => invoke<TokenValidation>("validate_hf_token", { token });

// --- Local files

/** One model file as the native scan lists it. */
export interface LocalModel {
  name: string;
  path: string;
  size: number;
  modified_at: string;
  extension: string;
}

export interface FileDetails {
  name: string;
  path: string;
  size: number;
  modified_at: string;
  sha256: string | null;
}

export const scanLocalModels = (baseDir: string) => invoke<LocalModel[]>("scan_local_models", { baseDir });
export const getFileDetails = (path: string) => invoke<FileDetails>("get_file_details", { path });
export const deleteModels = (paths: string[]) => invoke<unknown>("delete_models", { paths });
export const renameModel = (oldPath: string, newName: string) => invoke<unknown>("rename_model", { oldPath, newName });
export const moveFile = (source: string, destination: string) => invoke<unknown>("move_file", { source, destination });
/** Opens a file with its application, or a folder in the file manager. */
export const openFile = (path: string) => invoke<unknown>("open_file", { path });
/** Shows the folder that holds `path`. */
export const openDirectory = (path: string) => invoke<unknown>("open_directory", { path });

// --- Settings

/** A stored setting as text ("" when unset). */
export const getSetting = (key: string) => invoke<unknown>("get_setting", { key });
export const setSetting = (key: string, value: string) => invoke<unknown>("set_setting", { key, value });

// --- The maker's service and the window

export interface UpdateInfo {
  has_update: boolean;
  latest_version: string | null;
  download_url: string | null;
  release_notes: string | null;
  is_required: boolean;
  file_size: number | null;
  checksum: string | null;
}
export const checkForUpdate = (currentVersion: string) => invoke<UpdateInfo>("check_for_update", { currentVersion });

export interface Feedback {
  title: string;
  content: string;
  email: string | null;
  version: string;
  platform: string;
}
export const submitFeedback = (feedback: Feedback) => invoke<unknown>("submit_feedback", { ...feedback });

export const startWindowDrag = () => invoke<unknown>("start_window_drag");
export const exitApp = () => invoke<unknown>("exit_app");
