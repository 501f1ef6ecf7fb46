// One proxy's two fields (address, port) over its one stored "host:port" text.
import { useEffect, useRef, useState } from "react";
import type { ProxyField } from "../stores/settingsStore";
import { isAcceptedProxySetting } from "./proxyAddress";
import { isPortInRange, joinHostPort, splitProxyAddress } from "./settingsLogic";

/** What is wrong with the fields: a port out of range, an address that cannot be read, or the
 * native side's refusal (its text). */
export type ProxyFieldProblem = { kind: "port" } | { kind: "address" } | { kind: "refused"; error: unknown } | null;

export function useProxyFields(field: ProxyField, value: string, store: (v: string) => Promise<void>, restore: (v: string) => void) {
  const [fields, setFields] = useState(() => splitProxyAddress(value));
  const [problem, setProblem] = useState<ProxyFieldProblem>(null);
  const lastStored = useRef(value);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // A change from elsewhere (a reload of the settings) replaces what the fields show.
  useEffect(() => {
    if (value === lastStored.current) return;
    lastStored.current = value;
    setFields(splitProxyAddress(value));
    setProblem(null);
  }, [value]);

  // The fields keep what is typed (a scheme or an IPv6 address can be typed colon by colon);
  // the stored text is the trimmed join, and only a text the native side takes for this field
  // is sent: until then the address stored before stays in use.
  const commit = (address: string, port: string) => {
    setFields([address, port]);
    let joined: string;
    if (address.trim() === "") {
      // No address, no proxy: a port alone is dropped at once.
      setFields([address, ""]);
      joined = "";
    } else if (!isPortInRange(port.trim())) {
      setProblem({ kind: "port" });
      return;
    } else {
      joined = joinHostPort(address, port);
      if (!isAcceptedProxySetting(joined, field)) {
        setProblem({ kind: "address" });
        return;
      }
    }
    setProblem(null);
    lastStored.current = joined;
    if (joined === value) return;
    const before = value;
    store(joined).catch((error: unknown) => {
      // Refused, and nothing typed since: the native side keeps the address it had, and the
      // fields keep the text to mend.
      if (!mounted.current || lastStored.current !== joined) return;
      lastStored.current = before;
      restore(before);
      setProblem({ kind: "refused", error });
    });
  };

  return { address: fields[0], port: fields[1], problem, commit };
}
