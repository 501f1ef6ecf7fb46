// The hub the native side was configured with (it may be a private one): the links the cards
// show and copy name it wherever the settings name "the hub".
import { create } from "zustand";
import { getSetting } from "../lib/api";
import { HUB_BASE_URL } from "../lib/hub";

export const useConfiguredHub = create<{ url: string }>(() => ({ url: HUB_BASE_URL }));

/** Asks the native side once, at start; until it answers, the public hub stands. */
export function loadConfiguredHub(): Promise<void> {
  return getSetting("hubUrl").then(
    (answer) => {
      if (typeof answer === "string" && /^https?:\/\//.test(answer)) useConfiguredHub.setState({ url: answer.replace(/\/+$/, "") });
    },
    () => {},
  );
}
