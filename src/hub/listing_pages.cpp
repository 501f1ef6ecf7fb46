#include "hub/listing_pages.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "hub/listing_entries.h"
#include "json/json_read.h"
#include "json/json_write.h"
#include "net/http_types.h"
#include "support/async.h"
#include "support/log.h"

namespace brisel {

namespace {

constexpr const char* kTarget = "kelvorn_brisel_lib::hub::listing";
// Left-out entries named one by one in the log; the rest of a page are counted.
constexpr size_t kLoggedPerPage = 10;

std::string json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "map";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    default:
      return fmt::format("integer `{}`", v.dump());
  }
}

// Why an entry is left out with a log line; an empty reason for one left out quietly (folders,
// ".gitattributes"); nothing for one that is kept.
template <class Entry>
std::optional<std::string_view> left_out(const Entry& entry, bool repeated_key) {
  if (repeated_key) return kRepeatedKey;
  return tree_entry_left_out(entry);
}

// The entries a page leaves out, for the log: the first few by name, the others counted.
class LeftOut {
 public:
  void add(std::string_view why, std::string_view text) {
    if (++count_ <= kLoggedPerPage) logged_.emplace_back(why, entry_for_log(text));
  }
  void log(const std::string& url) {
    for (auto& [why, entry] : logged_)
      LOG_WARN(kTarget, "Listing entry left out", {"reason", std::string(why)},
               {"entry", std::move(entry)});
    if (count_ > kLoggedPerPage)
      LOG_WARN(kTarget, "More listing entries left out",
               {"count", std::to_string(count_ - kLoggedPerPage)}, {"page", url});
  }

 private:
  std::vector<std::pair<std::string_view, std::string>> logged_;
  size_t count_ = 0;
};

// The index of the top-level element a repeated key's path ("/3/lfs/size") lies in.
std::optional<size_t> element_of(const std::string& path) {
  size_t i = 1, n = 0;
  for (; i < path.size() && path[i] >= '0' && path[i] <= '9'; ++i)
    n = n * 10 + static_cast<size_t>(path[i] - '0');
  if (i == 1 || path[0] != '/') return std::nullopt;
  return n;
}

}  // namespace

// One page's body, read into the kept entries' JSON text: straight into the answer when the
// pages before it are all there (the usual case: a page is read before the next one has
// arrived), else into a text of its own that is added once they are.
struct PageRead {
  std::string url;
  std::string body;
  std::string text;  // the kept entries, comma separated, when not read into the answer
  std::optional<AppError> error;
  bool read = false;  // under the listing's lock
  Completion done;

  // Adds the kept entries to `out`, after a comma when `out` holds entries before them.
  void run(std::string& out, bool comma) {
    const size_t start = out.size();
    if (comma) out += ',';
    const size_t first = out.size();
    out.reserve(first + body.size() + body.size() / 8);
    LeftOut left;
    const bool read = read_sorted_json_array(body, out, [&](const JsonElement& e) {
      auto why = left_out(e, e.repeated_key());
      if (!why) return true;
      // An entry with a key twice is logged as it came, both values in it.
      if (!why->empty()) left.add(*why, e.repeated_key() ? e.source() : e.text());
      return false;
    });
    if (read) {
      left.log(url);
    } else {
      // Not an array, or not JSON: the tree reader says why in its own words.
      read_tree(out);
    }
    if (out.size() == first) out.resize(start);  // no entry kept, no comma
  }

  void read_tree(std::string& out) {
    std::set<std::string> repeated;
    auto parsed = parse_sorted_json(body, repeated);
    if (!parsed) {
      error = AppError::network(net::body_decode_error_text(url, parsed.error()));
    } else if (!parsed->is_array()) {
      error = AppError::network(net::body_decode_error_text(
          url, "invalid type: " + json_kind(*parsed) + ", expected a sequence"));
    } else {
      // Reached only when the element reader refused what the tree reader took.
      std::set<size_t> repeated_in;
      for (const auto& path : repeated)
        if (auto i = element_of(path)) repeated_in.insert(*i);
      const size_t first = out.size();
      LeftOut left;
      size_t i = 0;
      for (const auto& e : parsed->get_ref<const Json::array_t&>()) {
        auto why = left_out(e, repeated_in.count(i++) > 0);
        if (why) {
          if (!why->empty()) left.add(*why, json_text(e));
          continue;
        }
        if (out.size() > first) out += ',';
        append_json(out, e);
      }
      left.log(url);
    }
  }
};

struct ListingPages::State {
  static constexpr int kReaders = 2;
  std::mutex mu;
  std::condition_variable idle;  // `appending` went false
  std::vector<std::shared_ptr<PageRead>> pages;
  std::deque<std::shared_ptr<PageRead>> waiting;
  int running = 0;
  size_t added = 0;  // pages whose entries are in `text`
  // One thread writes to `text` outside the lock: a page read straight into it, or the texts
  // of pages read before their turn. The fetching thread never waits for such a copy (into
  // memory touched for the first time, a few hundred microseconds for a page) when it adds
  // the next page.
  bool appending = false;
  std::vector<PageRead*> to_append;  // the appending thread's
  std::string text;
  // Page bodies and texts done with, for the next pages: a buffer of a page's size is past
  // the allocator's threshold for mappings of their own, so each page would otherwise map,
  // touch and unmap fresh memory for both (some 90 page faults a page).
  std::vector<std::string> spare_bodies, spare_texts;

  void read(PageRead& page) {
    bool direct = false;
    {
      std::lock_guard lock(mu);
      // Every page before this one is in the answer and nobody writes to it: it is read
      // straight into the answer.
      direct = !appending && added < pages.size() && pages[added].get() == &page;
      if (direct) {
        appending = true;
      } else if (!spare_texts.empty()) {
        page.text = std::move(spare_texts.back());
        spare_texts.pop_back();
      }
    }
    if (direct)
      page.run(text, text.size() > 1);
    else
      page.run(page.text, false);
    {
      std::unique_lock lock(mu);
      page.body.clear();
      spare_bodies.push_back(std::move(page.body));
      page.read = true;
      if (direct) {
        if (!page.error) ++added;
        append_ready(lock);
      } else if (!appending) {
        appending = true;
        append_ready(lock);
      }  // else the appending thread takes this page too before it stops
    }
    page.done.finish();
  }

  // Adds the texts of the pages read in turn, as long as there are any; the lock is let go
  // while they are copied.
  void append_ready(std::unique_lock<std::mutex>& lock) {
    for (;;) {
      size_t to = added;
      while (to < pages.size() && pages[to]->read && !pages[to]->error) ++to;
      if (to == added) break;
      to_append.clear();
      for (size_t k = added; k < to; ++k) to_append.push_back(pages[k].get());
      lock.unlock();
      for (PageRead* p : to_append) {
        if (p->text.empty()) continue;
        if (text.size() > 1) text += ',';
        text += p->text;
      }
      lock.lock();
      for (PageRead* p : to_append) {
        p->text.clear();
        spare_texts.push_back(std::move(p->text));
      }
      added = to;
    }
    appending = false;
    idle.notify_all();
  }

  void drain() {
    for (;;) {
      std::shared_ptr<PageRead> page;
      {
        std::lock_guard lock(mu);
        if (waiting.empty()) {
          --running;
          return;
        }
        page = std::move(waiting.front());
        waiting.pop_front();
      }
      read(*page);
    }
  }
};

ListingPages::ListingPages(Executor& executor, size_t max_text)
    : executor_(executor), state_(std::make_shared<State>()) {
  std::string& text = state_->text;
  // Address space only: pages of it are touched as the text is written.
  text.reserve(max_text + 2);  // and the brackets
  // The text is written once, mostly into memory the process has not touched: huge pages
  // make that a few page faults instead of one per 4 KiB (each costly in a virtual machine).
  // The whole 4 KiB pages inside the buffer, found from its address without making one.
  constexpr size_t kPage = 4096;
  const size_t skip = (kPage - reinterpret_cast<uintptr_t>(text.data()) % kPage) % kPage;
  if (text.capacity() > skip) {
    const size_t length = (text.capacity() - skip) / kPage * kPage;
    if (length > 0) ::madvise(text.data() + skip, length, MADV_HUGEPAGE);
  }
  text += '[';
}

void ListingPages::add(std::string url, std::string body, bool last) {
  auto page = std::make_shared<PageRead>();
  page->url = std::move(url);
  page->body = std::move(body);
  {
    std::lock_guard lock(state_->mu);
    state_->pages.push_back(page);
    if (!last) {
      state_->waiting.push_back(page);
      if (state_->running >= State::kReaders) return;
      ++state_->running;
    }
  }
  if (last) {
    state_->read(*page);  // nothing to overlap with
    return;
  }
  executor_.spawn_blocking([state = state_] { state->drain(); });
}

std::string ListingPages::spare_body() {
  std::lock_guard lock(state_->mu);
  if (state_->spare_bodies.empty()) return {};
  std::string b = std::move(state_->spare_bodies.back());
  state_->spare_bodies.pop_back();
  return b;
}

Expected<std::string, AppError> ListingPages::finish(std::optional<AppError> stop) {
  std::vector<std::shared_ptr<PageRead>> pages;
  {
    std::lock_guard lock(state_->mu);
    pages = state_->pages;
  }
  for (auto& p : pages) p->done.wait();
  for (auto& p : pages)
    if (p->error) return unexpected(std::move(*p->error));
  if (stop) return unexpected(std::move(*stop));
  std::unique_lock lock(state_->mu);
  state_->idle.wait(lock, [&] { return !state_->appending; });
  state_->text += ']';
  return std::move(state_->text);
}

}  // namespace brisel
