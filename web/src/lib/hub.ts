// The hub's own address and its public mirror, each an origin without a trailing "/".
export const HUB_BASE_URL = "https://huggingface.co";
export const HUB_HOST = new URL(HUB_BASE_URL).host;
export const PUBLIC_MIRROR_URL = "https://hf-mirror.com";
export const PUBLIC_MIRROR_HOST = new URL(PUBLIC_MIRROR_URL).host;

const withoutFinalSlashes = (url: string) => url.replace(/\/+$/, "");

/**
 * Whether a stored source names the hub in use (`hub`, the configured one): its own address, or
 * the public hub's, which stands for the configured hub as it does on the native side.
 */
export function namesHub(url: string, hub: string): boolean {
  const u = withoutFinalSlashes(url);
  return u === HUB_BASE_URL || u === withoutFinalSlashes(hub);
}

/** The host a source's address names, for the texts that name it; the text itself when it is no address. */
export function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}
