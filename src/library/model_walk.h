// The walk of a model folder: the model files at most five levels below it, found by a few
// threads at once, in the order one thread's depth-first walk would give.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

// The model-file extensions in the order the page shows them.
inline constexpr std::array<const char*, 16> modelExtensions = {
    ".gguf", ".safetensors", ".bin",  ".ckpt",   ".onnx",    ".tflite", ".pt",      ".pth",
    ".ggml", ".h5",          ".hdf5", ".engine", ".mlmodel", ".pb",     ".weights", ".caffemodel"};

inline constexpr int kMaxWalkDepth = 5;

// Seconds of the last write as the listing shows them: 0 for times before 1970.
inline int64_t modified_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : int64_t(st.st_mtim.tv_sec);
}

// Where an entry comes in the walk's depth-first order: its position in the listing of each
// folder on its way down (from 1; 0 past its own depth). Comparing these lists element by
// element gives the order of a walk made by one thread, whatever thread met the entry.
using WalkOrder = std::array<uint32_t, kMaxWalkDepth>;

// One file found by the walk. The paths of one walker's files share one buffer: a scan of a
// hundred thousand files makes no allocation per file.
struct Found {
  uint64_t size;
  int64_t seconds;  // modified_seconds()
  size_t path_at;
  size_t name_at;
  uint32_t path_len;
  uint32_t name_len;
  WalkOrder order;
  uint16_t walker;  // whose buffer holds the path
  uint8_t ext;      // index in modelExtensions
};

// The files a walk found, newest first (equal times in the walk's order), and the buffers
// that hold their paths.
struct FoundModels {
  std::vector<Found> files;
  std::deque<std::string> paths;  // one buffer a walker

  std::string_view path(const Found& f) const {
    return {paths[f.walker].data() + f.path_at, f.path_len};
  }
  std::string_view name(const Found& f) const {
    return {paths[f.walker].data() + f.name_at, f.name_len};
  }
};

// Walks `base` (followed when it is a link; a model file itself is its own answer). Links
// below it are not followed; what cannot be read is passed over.
FoundModels walk_model_files(const std::string& base);

}  // namespace brisel
