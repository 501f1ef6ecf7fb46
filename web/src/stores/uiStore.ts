// The page's place: the page shown, the repository and listing on Discover, the recent repositories.
import { create } from "zustand";
import type { HubTreeEntry } from "../lib/api";
import { readJson, writeJson } from "../storage/localJson";

export const RECENT_REPOS_KEY = "kelvorn-recent-repos";
export const MAX_RECENT_REPOS = 10;

export type PageId = "discover" | "downloads" | "local" | "settings" | "kel-market";

export interface RepoSnapshot {
  repoId: string;
  files: HubTreeEntry[];
}

export interface UiState {
  currentPage: string;
  pendingRepoId: string | null;
  repoSnapshots: Record<string, RepoSnapshot>;
  recentRepos: string[];
  discoverRepoId: string;
  discoverFiles: HubTreeEntry[];
  setPage(page: string): void;
  setPendingRepoId(repoId: string | null): void;
  saveRepoSnapshot(repoId: string, files: HubTreeEntry[]): void;
  getRepoSnapshot(repoId: string): RepoSnapshot | undefined;
  setDiscoverState(repoId: string, files: HubTreeEntry[]): void;
  addRecentRepo(repoId: string): void;
  clearRecentRepos(): void;
}

export function loadRecentRepos(): string[] {
  const v = readJson(RECENT_REPOS_KEY);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

export const useUiStore = create<UiState>()((set, get) => ({
  currentPage: "discover",
  pendingRepoId: null,
  repoSnapshots: {},
  recentRepos: loadRecentRepos(),
  discoverRepoId: "",
  discoverFiles: [],
  setPage: (page) => set({ currentPage: page }),
  setPendingRepoId: (repoId) => set({ pendingRepoId: repoId }),
  saveRepoSnapshot: (repoId, files) => set((s) => ({ repoSnapshots: { ...s.repoSnapshots, [repoId]: { repoId, files } } })),
  getRepoSnapshot: (repoId) => (Object.hasOwn(get().repoSnapshots, repoId) ? get().repoSnapshots[repoId] : undefined),
  setDiscoverState: (repoId, files) => set({ discoverRepoId: repoId, discoverFiles: files }),
  addRecentRepo: (repoId) => {
    const list = [repoId, ...get().recentRepos.filter((r) => r !== repoId)].slice(0, MAX_RECENT_REPOS);
    writeJson(RECENT_REPOS_KEY, list);
    set({ recentRepos: list });
  },
  clearRecentRepos: () => {
    writeJson(RECENT_REPOS_KEY, []);
    set({ recentRepos: [] });
  },
}));
