// The title bar menu's button: drawn by the title bar until the menu's module is there, then as the
// menu's trigger, the same both times.
export const MENU_BUTTON_CLASS =
  "menu-btn inline-flex h-8 w-8 items-center justify-center rounded-md border-none bg-transparent outline-none focus:outline-none focus-visible:outline-none text-[var(--text-secondary)]";
