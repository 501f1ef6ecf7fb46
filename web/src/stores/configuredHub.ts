// The hub the native side was configured with (it may be a private one): the page names it
// wherever the settings name "the hub": the source line, the official choice, the links.
import { useEffect } from "react";
import { create } from "zustand";
import { getSetting } from "../lib/api";
import { HUB_BASE_URL } from "../lib/hub";

export const useConfiguredHub = create<{ url: string }>(() => ({ url: HUB_BASE_URL }));

let answer: Promise<string | null> = Promise.resolve(null);

/** Asks the native side once, at start; until its answer is applied, the public hub stands. */
export function loadConfiguredHub(): void {
  answer = getSetting("hubUrl").then(
    (url) => (typeof url === "string" && /^https?:\/\//.test(url) ? url.replace(/\/+$/, "") : null),
    () => null,
  );
}

/**
 * Applies the answer once the first render is committed: the first frame, drawn before the page
 * ran, names the public hub, and React takes it over only as it stands.
 */
export function useConfiguredHubAnswer(): void {
  useEffect(() => {
    let gone = false;
    void answer.then((url) => {
      if (!gone && url !== null) useConfiguredHub.setState({ url });
    });
    return () => {
      gone = true;
    };
  }, []);
}
