// The file as its server serves it: its size and the version of the bytes held, learnt from
// the answers' heads and checked against each new one. The task's side records are made of
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/app_error.h"
#include "engine/answer_head.h"
#include "engine/checkpoints.h"
#include "engine/engine.h"
#include "models/part_meta.h"
#include "net/http_types.h"

namespace brisel::engine {

// What an answer's head means for the request that brought it.
struct AnswerVerdict {
  enum class Kind {
    Rest,          // a 206 with the range asked for
    Whole,         // a 200: the file again from its first byte, the range ignored
    OtherVersion,  // a 206 to a resume that does not name the version of the bytes held
    RateLimited,   // a 429
    BadPartial,    // a 206 whose range is not the one asked for (`fault` says how)
    Refused,       // the file is not served: `error` is the task's failure
  };
  Kind kind;
  std::string fault;
  std::optional<AppError> error;
};

class ServedFile {
 public:
  // Of the size the task expects until an answer corrects it; the version is not known yet.
  explicit ServedFile(const RunInputs& in) : in_(in), total_size_(in.expected_size) {}

  // The size the side file records: the expected size, or the server's once it corrected it.
  uint64_t total_size() const { return total_size_; }
  // The version the bytes held are of, as their side file records it (see PartMeta::validator).
  void held_version(std::optional<std::string> validator) { validator_ = std::move(validator); }
  // The If-Range of a resume: the rest only of the version held, another version comes whole.
  std::optional<std::string> if_range() const { return if_range_value(validator_); }

  // The answer to the request for `url` from `offset` (a range when `ranged`).
  AnswerVerdict check(const net::ResponseHead& head, bool ranged, uint64_t offset,
                      const std::string& url) const;
  // The bytes held are of another version than the one being served.
  void forget_version() { validator_.reset(); }
  // The answer that brings the file from its first byte: the length it announces corrects the
  // size (within bounds), and its version is that of the bytes to come.
  std::optional<AppError> take_first_answer(const net::ResponseHead& head);

  // The side record of `downloaded` bytes held.
  PartMeta record(uint64_t downloaded) const;
  // The side record of `bytes` held, short of a whole file (see short_of_whole).
  PartMeta held_record(uint64_t bytes) const { return record(short_of_whole(bytes, total_size_)); }

 private:
  std::optional<AppError> take_announced_length(const net::ResponseHead& head);

  const RunInputs& in_;
  uint64_t total_size_;
  std::optional<std::string> validator_;
};

}  // namespace brisel::engine
