#include "commands/repo.h"

#include "net/url.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "commands/registration.h"
#include "support/async.h"
#include "support/env.h"
#include "support/json_read.h"
#include "support/json_write.h"
#include "support/log.h"

namespace brisel {

std::optional<std::string> next_page_link(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    std::string_view part = value.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    start = comma == std::string_view::npos ? value.size() + 1 : comma + 1;
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part.find("rel=\"next\"") == std::string_view::npos) continue;
    size_t lt = part.find('<'), gt = part.find('>');
    if (lt == std::string_view::npos || gt == std::string_view::npos) return std::nullopt;
    if (gt > lt + 1) return std::string(part.substr(lt + 1, gt - lt - 1));
  }
  return std::nullopt;
}

namespace {

bool size_fits(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= kMaxEntrySize;
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    return n >= 0 && static_cast<uint64_t>(n) <= kMaxEntrySize;
  }
  return false;  // fractions, texts and the like
}

// An entry as the rules below ask about it: a parsed value, or an element read as text.
struct ParsedEntry {
  const Json& v;
  bool is_object() const { return v.is_object(); }
  bool empty() const { return v.empty(); }
  std::optional<std::string_view> text(const char* key) const {
    auto m = v.find(key);
    if (m == v.end() || !m->is_string()) return std::nullopt;
    return std::string_view(m->get_ref<const std::string&>());
  }
  // Nothing when there is no such member; else whether it is a size that fits.
  std::optional<bool> size(const char* key) const {
    auto m = v.find(key);
    if (m == v.end()) return std::nullopt;
    return size_fits(*m);
  }
  std::optional<bool> size(const char* outer, const char* key) const {
    auto o = v.find(outer);
    if (o == v.end() || !o->is_object()) return std::nullopt;
    auto m = o->find(key);
    if (m == o->end()) return std::nullopt;
    return size_fits(*m);
  }
};

struct ReadEntry {
  const JsonElement& e;
  bool is_object() const { return e.is_object(); }
  bool empty() const { return e.empty(); }
  std::optional<std::string_view> text(const char* key) const {
    auto m = e.member(key);
    if (!m || m->type != Json::value_t::string) return std::nullopt;
    return m->string;
  }
  std::optional<bool> size(const char* key) const {
    auto m = e.member(key);
    if (!m) return std::nullopt;
    return size_fits(m->number);  // a null number for anything but a number: no fit
  }
  std::optional<bool> size(const char* outer, const char* key) const {
    auto m = e.member(outer, key);
    if (!m) return std::nullopt;
    return size_fits(m->number);
  }
};

template <class Entry>
bool keep_entry(const Entry& entry) {
  if (!entry.is_object() || entry.empty()) return true;
  if (auto t = entry.text("type"); t && *t == "directory") return false;
  if (auto path = entry.text("path")) {
    static constexpr std::string_view kName = ".gitattributes", kNested = "/.gitattributes";
    if (*path == kName) return false;
    if (path->size() >= kNested.size() && path->substr(path->size() - kNested.size()) == kNested)
      return false;
  }
  return true;
}

template <class Entry>
std::optional<std::string_view> unfit_entry(const Entry& entry) {
  if (!entry.is_object()) return "not an object";
  auto path = entry.text("path");
  if (!path || path->empty()) return "no path";
  if (auto fits = entry.size("size"); fits && !*fits) return "bad size";
  if (auto fits = entry.size("lfs", "size"); fits && !*fits) return "bad size";
  return std::nullopt;
}

}  // namespace

bool keep_tree_entry(const Json& entry) {
  return keep_entry(ParsedEntry{entry});
}

std::optional<std::string_view> unfit_file_entry(const Json& entry) {
  return unfit_entry(ParsedEntry{entry});
}

ListingLimits ListingLimits::defaults() {
  ListingLimits l;
  l.low_speed_time = env::scaled(l.low_speed_time);
  l.page_timeout = env::scaled(l.page_timeout);
  return l;
}

namespace {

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

AppError listing_failure(const net::HttpError& e) {
  // A time bound of ours ran out: say so plainly; the client's text says which one.
  if (e.is_timeout()) return AppError::network("Repository listing timed out: " + e.text);
  return http_app_error(e.text);
}

}  // namespace

namespace {

constexpr const char* kTarget = "kelvorn_brisel_lib::commands::repo";
// Left-out entries named one by one in the log; the rest of a page are counted.
constexpr size_t kLoggedPerPage = 10;

// An entry for the log: its text, cut at a character's start after about 200 bytes.
std::string entry_for_log(std::string_view text) {
  std::string t(text.substr(0, 201));
  if (t.size() <= 200) return t;
  size_t cut = 200;
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
  t.resize(cut);
  return t + "...";
}

// One page's body, read into the kept entries' JSON text off the fetching thread, so that the
// next page is already on its way while this one is parsed and written. The answer is the same
// as reading the pages one after another: the first page that fails, in page order, decides.
struct PageRead {
  std::string url;
  std::string body;
  std::string text;  // the kept entries, comma separated
  std::optional<AppError> error;
  bool read = false;  // under the listing's lock
  Completion done;

  void run() {
    text.reserve(body.size() + body.size() / 8);
    std::vector<std::pair<std::string_view, std::string>> logged;
    size_t left_out = 0;
    const bool read = read_sorted_json_array(body, text, [&](const JsonElement& e) {
      const ReadEntry entry{e};
      if (!keep_entry(entry)) return false;
      if (auto why = unfit_entry(entry)) {
        if (++left_out <= kLoggedPerPage) logged.emplace_back(*why, entry_for_log(e.text()));
        return false;
      }
      return true;
    });
    if (!read) {
      // Not an array, or not JSON: the tree reader says why in its own words.
      read_tree();
      return;
    }
    for (auto& [why, entry] : logged)
      LOG_WARN(kTarget, "Listing entry left out", {"reason", std::string(why)},
               {"entry", std::move(entry)});
    if (left_out > kLoggedPerPage)
      LOG_WARN(kTarget, "More listing entries left out",
               {"count", std::to_string(left_out - kLoggedPerPage)}, {"page", url});
  }

  void read_tree() {
    auto parsed = parse_sorted_json(body);
    if (!parsed) {
      error = AppError::network(net::body_decode_error_text(url, parsed.error()));
    } else if (!parsed->is_array()) {
      error = AppError::network(net::body_decode_error_text(
          url, "invalid type: " + json_kind(*parsed) + ", expected a sequence"));
    } else {
      // Reached only when the element reader refused what the tree reader took.
      text.clear();
      size_t left_out = 0;
      for (const auto& e : parsed->get_ref<const Json::array_t&>()) {
        if (!keep_tree_entry(e)) continue;
        if (auto why = unfit_file_entry(e)) {
          if (++left_out <= kLoggedPerPage)
            LOG_WARN(kTarget, "Listing entry left out", {"reason", std::string(*why)},
                     {"entry", entry_for_log(json_text(e))});
          continue;
        }
        if (!text.empty()) text += ',';
        append_json(text, e);
      }
      if (left_out > kLoggedPerPage)
        LOG_WARN(kTarget, "More listing entries left out",
                 {"count", std::to_string(left_out - kLoggedPerPage)}, {"page", url});
    }
  }
};

// The pages of one listing and the answer's text, which holds the kept entries of every page
// read so far in page order: a reader that has read a page adds it and every read page after
// it, so the answer is whole soon after the last page's arrival and no page's text is copied
// twice. The pages are read on at most kReaders blocking threads, each taking the next waiting
// page when it is done with one: a thread per page made a fresh console's first listing start
// a thread and a fresh allocator arena for every page, whose first-touch page faults were most
// of that call.
class Listing {
 public:
  Listing(Executor& executor, size_t max_text) : executor_(executor) {
    // Address space only: pages of it are touched as the text is written.
    state_->text.reserve(max_text + 2);  // and the brackets
    // The text is written once, mostly into memory the process has not touched: huge pages
    // make that a few page faults instead of one per 4 KiB (each costly in a virtual machine).
    const auto begin = reinterpret_cast<uintptr_t>(state_->text.data());
    const uintptr_t page = 4096, first = (begin + page - 1) & ~(page - 1);
    const uintptr_t end = (begin + state_->text.capacity()) & ~(page - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    state_->text += '[';
  }

  void add(std::shared_ptr<PageRead> page, bool last) {
    {
      std::lock_guard lock(state_->mu);
      state_->pages.push_back(page);
      if (!last) {
        state_->waiting.push_back(page);
        if (state_->running >= kReaders) return;
        ++state_->running;
      }
    }
    if (last) {
      read(*state_, *page);  // nothing to overlap with
      return;
    }
    executor_.spawn_blocking([state = state_] { drain(*state); });
  }

  // A body buffer for the next page's request.
  std::string spare_body() {
    std::lock_guard lock(state_->mu);
    if (state_->spare_bodies.empty()) return {};
    std::string b = std::move(state_->spare_bodies.back());
    state_->spare_bodies.pop_back();
    return b;
  }

  // The answer once every page added has been read: the first page that failed, in page
  // order, decides; then `stop`.
  Expected<std::string, AppError> finish(std::optional<AppError> stop) {
    std::vector<std::shared_ptr<PageRead>> pages;
    {
      std::lock_guard lock(state_->mu);
      pages = state_->pages;
    }
    for (auto& p : pages) p->done.wait();
    for (auto& p : pages)
      if (p->error) return unexpected(std::move(*p->error));
    if (stop) return unexpected(std::move(*stop));
    std::lock_guard lock(state_->mu);
    state_->text += ']';
    return std::move(state_->text);
  }

 private:
  static constexpr int kReaders = 2;
  struct State {
    std::mutex mu;
    std::vector<std::shared_ptr<PageRead>> pages;
    std::deque<std::shared_ptr<PageRead>> waiting;
    int running = 0;
    size_t added = 0;  // pages whose entries are in `text`
    std::string text;
    // Page bodies and texts done with, for the next pages: a buffer of a page's size is past
    // the allocator's threshold for mappings of their own, so each page would otherwise map,
    // touch and unmap fresh memory for both (some 90 page faults a page).
    std::vector<std::string> spare_bodies, spare_texts;
  };

  static void read(State& s, PageRead& page) {
    {
      std::lock_guard lock(s.mu);
      if (!s.spare_texts.empty()) {
        page.text = std::move(s.spare_texts.back());
        s.spare_texts.pop_back();
      }
    }
    page.run();
    {
      std::lock_guard lock(s.mu);
      page.body.clear();
      s.spare_bodies.push_back(std::move(page.body));
      page.read = true;
      while (s.added < s.pages.size() && s.pages[s.added]->read && !s.pages[s.added]->error) {
        std::string& t = s.pages[s.added]->text;
        if (!t.empty()) {
          if (s.text.size() > 1) s.text += ',';
          s.text += t;
          t.clear();
          s.spare_texts.push_back(std::move(t));
        }
        ++s.added;
      }
    }
    page.done.finish();
  }

  static void drain(State& s) {
    for (;;) {
      std::shared_ptr<PageRead> page;
      {
        std::lock_guard lock(s.mu);
        if (s.waiting.empty()) {
          --s.running;
          return;
        }
        page = std::move(s.waiting.front());
        s.waiting.pop_front();
      }
      read(s, *page);
    }
  }

  Executor& executor_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

Expected<std::string, AppError> fetch_repo_files(const net::HttpClient& client, Executor& executor,
                                                 const std::string& repo_id,
                                                 const std::optional<std::string>& mirror_url,
                                                 const std::optional<std::string>& token,
                                                 const ListingLimits& limits) {
  const std::string base = mirror_url ? *mirror_url : env::hub_base();
  std::string url = base + "/api/models/" + repo_id + "/tree/main?recursive=true";
  std::unordered_set<std::string> seen;
  Listing listing(executor, limits.max_total_bytes);
  // The token goes only to the origin of the first page: a next-page link naming another
  // host must not receive it (the same rule as for redirects).
  const auto first_origin = net::url_origin(url);
  size_t total_bytes = 0;
  for (size_t page = 0;; ++page) {
    if (page >= limits.max_pages)
      return listing.finish(AppError::network(
          fmt::format("Listing of repository '{}' stopped after {} pages: the hub keeps "
                      "naming a next page",
                      repo_id, limits.max_pages)));
    if (!seen.insert(url).second)
      return listing.finish(AppError::network(
          fmt::format("Listing of repository '{}' stopped: the hub named page {} a "
                      "second time",
                      repo_id, url)));

    auto request = net::Request::get(url);
    if (token && first_origin) {
      auto origin = net::url_origin(url);
      if (origin && *origin == *first_origin) request.header("Authorization", "Bearer " + *token);
    }
    request.timeout = limits.page_timeout;
    request.low_speed = net::LowSpeedLimit{
        1, std::max(std::chrono::seconds(1),
                    std::chrono::duration_cast<std::chrono::seconds>(limits.low_speed_time))};
    request.skip_error_body = true;  // the status alone decides an error page
    request.max_body = limits.max_page_bytes;
    request.body_storage = listing.spare_body();
    auto response = client.send(std::move(request));
    if (!response) return listing.finish(listing_failure(response.error()));

    int status = response->status;
    if (status == 401 || status == 403 || status == 404)
      return listing.finish(AppError::repo_not_found(
          fmt::format("Repository '{}' not found or access denied (HTTP {})", repo_id, status)));
    if (status == 429)
      return listing.finish(AppError::rate_limited(
          fmt::format("Rate limited while accessing repository '{}'", repo_id)));
    if (status < 200 || status > 299)
      return listing.finish(AppError::network(
          fmt::format("Unexpected HTTP status {} for repository '{}'", status, repo_id)));

    std::optional<std::string> next;
    if (auto link = response->headers.get("Link")) next = next_page_link(*link);
    total_bytes += response->body.size();
    if (total_bytes > limits.max_total_bytes)
      return listing.finish(AppError::network(
          fmt::format("Listing of repository '{}' stopped: the pages hold more than {} "
                      "bytes",
                      repo_id, limits.max_total_bytes)));

    auto read = std::make_shared<PageRead>();
    read->url = std::move(response->url);
    read->body = std::move(response->body);
    listing.add(read, !next);
    if (!next) return listing.finish(std::nullopt);
    url = std::move(*next);
  }
}

void register_repo_commands(Dispatcher& d) {
  d.add("fetch_repo_files", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string repo_id;
    std::optional<std::string> mirror_url, token;
    if (!a.text("repoId", repo_id) || !a.optional_text("mirrorUrl", mirror_url) ||
        !a.optional_text("token", token))
      return a.failure();
    auto r =
        fetch_repo_files(ctx.runtime.client(), *ctx.runtime.executor, repo_id, mirror_url, token);
    if (!r) return CommandResult::failure(app_error_text(std::move(r).error()));
    return CommandResult::success_text(std::move(*r));
  });
}

}  // namespace brisel
