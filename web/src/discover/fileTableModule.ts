// No listing is shown at start: the table (and its table library) comes after the first frame, or
// as soon as a listing is asked for, so that it is there when the listing arrives.
import { later } from "../lib/later";

export const FileTableModule = later(() => import("./FileTable").then((m) => m.FileTable));
