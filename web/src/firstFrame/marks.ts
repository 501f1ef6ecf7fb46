// A text of the first frame's markup, as the build writes it: the key between two of these.
export const TEXT_MARK = "\uE000";
