// Files made without a name, named once they are worth keeping.
//
// A new file's partial file starts unnamed in its final folder. A body that arrives whole
// before anything had to be written then costs one name, in that folder, as any download
// tool's file does; otherwise the file takes its partial-file name at its first write. A
// partial file named from the start costs a name in the save folder and a rename across
// folders, each a hold of the folders' locks that the three transfers queue on.
#pragma once

#include <filesystem>
#include <system_error>

namespace brisel::engine {

// A descriptor open for writing on a new file in `dir` that has no name; -1 when the file
// system cannot make one there.
int open_unnamed(const std::filesystem::path& dir);

// Gives the file open as `fd` the name `target` (on the same file system); EEXIST when the
// name is taken, which is left as it is.
std::error_code link_descriptor(int fd, const std::filesystem::path& target);

}  // namespace brisel::engine
