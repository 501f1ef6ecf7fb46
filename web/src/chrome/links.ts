// The maker's addresses that the menu and the about dialog open in the system's browser.
import { HUB_BASE_URL } from "../lib/hub";
export const MAKER_HUB_PAGE = `${HUB_BASE_URL}/kelvorn`;
export const MAKER_HOME_MENU = "https://kelvorn.example";
export const MAKER_HOME_ABOUT = "https://www.kelvorn.example";
export const MAKER_TERMS = `${MAKER_HOME_ABOUT}/tos`;
export const MAKER_PRIVACY = `${MAKER_HOME_ABOUT}/policy`;

declare const __APP_VERSION__: string;
/** The program's version, given to the page build by the native build (its project version). */
export const APP_VERSION: string = __APP_VERSION__;
