// Whether the page runs on Windows 10.
interface HighEntropyValues {
  platform?: string;
  platformVersion?: string;
}
interface UaData {
  getHighEntropyValues?(hints: string[]): Promise<HighEntropyValues>;
}

/**
 * Whether the page runs on Windows 10 (whose frameless windows get the page's own rounded frame):
 * the third part of the client hints' platform version, the build number, is between 1 and 21999.
 * A web view without client hints, or a failing request, counts as Windows 10. An answer that
 * names another platform does not: a Linux kernel version must not read as a Windows build.
 */
export async function isWindows10(uaData: UaData | undefined = (navigator as { userAgentData?: UaData }).userAgentData): Promise<boolean> {
  try {
    if (!uaData || typeof uaData.getHighEntropyValues !== "function") return true;
    const values = await uaData.getHighEntropyValues(["platformVersion"]);
    if (values.platform && values.platform !== "Windows") return false;
    const third = String(values.platformVersion ?? "").split(".")[2];
    if (third === undefined) return false;
    const digits = /^\d+/.exec(third);
    if (!digits) return false;
    const build = parseInt(digits[0], 10);
    return build > 0 && build < 22000;
  } catch {
    return true;
  }
}
