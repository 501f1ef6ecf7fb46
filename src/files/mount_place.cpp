/*
 * Turns a resolved path into a place string: the deepest covering mount gives a device and root,
 * and the path below the mount point is joined on with exactly one slash.
 */
#include "files/mount_place.h"

#include "files/folder_case.h"

namespace brisel {

MountPlaces::MountPlaces() : mounts_(read_mount_table()) {}

std::string MountPlaces::place_of(const std::string& real, bool fold_root) const {
  const MountEntry* best = mount_of(mounts_, real);
  if (!best) return real;
  // Marked so that no path text can be taken for a place.
  std::string out = "\x01" + best->device + ":" + (fold_root ? fold_case(best->root) : best->root);
  // With point "/", "/a/b" leaves "a/b"; with point "/mnt", "/mnt/a" leaves "/a".
  const std::string rest = best->point == "/" ? real.substr(1) : real.substr(best->point.size());
  if (!rest.empty()) {
    if (out.back() != '/' && rest.front() != '/') out += '/';
    if (out.back() == '/' && rest.front() == '/')
      out += rest.substr(1);
    else
      out += rest;
  }
  return out;
}

}  // namespace brisel
