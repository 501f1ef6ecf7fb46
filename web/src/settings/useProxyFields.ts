// One proxy's two fields (address, port) over its one stored "host:port" text.
import { useEffect, useRef, useState } from "react";
import { isPortInRange, joinHostPort, splitProxyAddress } from "./settingsLogic";

export function useProxyFields(value: string, store: (v: string) => void) {
  const [fields, setFields] = useState(() => splitProxyAddress(value));
  const [badPort, setBadPort] = useState(false);
  const lastStored = useRef(value);

  // A change from elsewhere (a reload of the settings) replaces what the fields show.
  useEffect(() => {
    if (value === lastStored.current) return;
    lastStored.current = value;
    setFields(splitProxyAddress(value));
    setBadPort(false);
  }, [value]);

  // The fields keep what is typed (a scheme or an IPv6 address can be typed colon by colon);
  // the stored text is the trimmed join, and only a port in range is stored.
  const commit = (address: string, port: string) => {
    let joined: string;
    if (address.trim() === "") {
      // No address, no proxy: a port alone is dropped at once.
      setFields([address, ""]);
      setBadPort(false);
      joined = "";
    } else if (!isPortInRange(port.trim())) {
      setFields([address, port]);
      setBadPort(true);
      return;
    } else {
      setFields([address, port]);
      setBadPort(false);
      joined = joinHostPort(address, port);
    }
    lastStored.current = joined;
    if (joined !== value) store(joined);
  };

  return { address: fields[0], port: fields[1], badPort, commit };
}
