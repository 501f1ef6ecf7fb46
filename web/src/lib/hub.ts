// The hub's own address and its public mirror, each an origin without a trailing "/".
export const HUB_BASE_URL = "https://huggingface.co";
export const PUBLIC_MIRROR_URL = "https://hf-mirror.com";
export const PUBLIC_MIRROR_HOST = new URL(PUBLIC_MIRROR_URL).host;
