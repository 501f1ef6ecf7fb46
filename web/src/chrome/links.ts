// The maker's addresses that the menu and the about dialog open in the system's browser.
export const MAKER_HUB_PAGE = "https://huggingface.co/kelvorn";
export const MAKER_HOME_MENU = "https://kelvorn.example";
export const MAKER_HOME_ABOUT = "https://www.kelvorn.example";
export const MAKER_TERMS = `${MAKER_HOME_ABOUT}/tos`;
export const MAKER_PRIVACY = `${MAKER_HOME_ABOUT}/policy`;

export const APP_VERSION = "0.1.0";
