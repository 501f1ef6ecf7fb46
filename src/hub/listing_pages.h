// The pages of one listing, read into the answer's JSON text off the fetching thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/app_error.h"
#include "base/expected.h"

namespace brisel {

class Executor;

// The answer's text holds the kept entries of every page read so far in page order: a reader
// that has read a page adds it and every read page after it, so the answer is whole soon after
// the last page's arrival and no page's text is copied twice. Pages are read on at most two
// of the executor's blocking threads, each taking the next waiting page when it is done with
// one: a thread per page made a fresh console's first listing start a thread and a fresh
// allocator arena for every page, whose first-touch page faults were most of that call.
class ListingPages {
 public:
  // `max_text`: the most bytes the pages may hold together (the answer is never longer).
  ListingPages(Executor& executor, size_t max_text);

  // A page's body as it came from `url`; read on a blocking thread unless it is the `last`.
  void add(std::string url, std::string body, bool last);

  // A body buffer for the next page's request, from the pages done with.
  std::string spare_body();

  // The answer once every page added has been read: the first page that failed, in page
  // order, decides; then `stop`.
  Expected<std::string, AppError> finish(std::optional<AppError> stop);

  struct State;

 private:
  Executor& executor_;
  std::shared_ptr<State> state_;
};

}  // namespace brisel
