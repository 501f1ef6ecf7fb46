/*
 * Connects the page's calls to native work and carries answers and events back to it.
 * Bridge::invoke and Bridge::shell parse the page's argument text, then pass it to the dispatcher
 * or to the built-in opener, window and dialog operations. Answers and events go through the
 * BridgeLink singleton, whose mutex-guarded line keeps the order they were posted in. flush drains
 * that line on the bridge's thread through queued invocations. Settlement wraps each dispatcher
 * call so that the page gets exactly one answer. Events reach the page as JSON arrays of up to 256
 * entries, with each answer sent on its own between them.
 */
#include "shell/bridge.h"

#include <fmt/format.h>

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>
#include <atomic>
#include <variant>
#include <vector>

#include "json/json_read.h"
#include "shell/main_window.h"
#include "support/log.h"

namespace brisel::shell {

namespace {

constexpr const char* kTarget = "kelvorn_brisel_lib::shell::bridge";

// Uses the explicit size, so a string with embedded NUL bytes is not cut short.
QString to_qstring(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Compact output without ASCII escaping; invalid UTF-8 becomes U+FFFD instead of making dump
// throw.
std::string dump(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string dump(const SortedJson& v) {
  return v.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

// Settles one page call exactly once, from whichever thread answers; a call whose responder
// is dropped unanswered is rejected instead of leaving the page's promise open forever.
class Settlement {
 public:
  Settlement(int id, std::string name) : id_(id), name_(std::move(name)) {}
  // exchange lets only one of the destructor and settle() send an answer. If the last copy of the
  // callback is dropped unanswered, the page's call is rejected here.
  ~Settlement() {
    if (!done_.exchange(true))
      BridgeLink::instance().settle(
          id_, false, to_qstring(fmt::format("Command {} ended without an answer", name_)));
  }
  void settle(const CommandResult& r) {
    if (done_.exchange(true)) {
      LOG_WARN(kTarget, "Second answer to a command ignored", {"command", name_});
      return;
    }
    // A failure sends the error text. A success sends `text` verbatim when present, otherwise the
    // dumped value, e.g. {"a":1} becomes the text {"a":1}.
    BridgeLink::instance().settle(id_, r.ok,
                                  to_qstring(!r.ok    ? r.error
                                             : r.text ? *r.text
                                                      : dump(r.value)));
  }

 private:
  int id_;
  std::string name_;
  // Atomic because the dispatcher may answer from any thread while the destructor runs on another.
  std::atomic<bool> done_{false};
};

// Whether a file can be made in the folder: tried for real, since permission bits say little
// for root, read-only mounts or network folders.
bool folder_takes_files(const QString& folder) {
  if (!QFileInfo(folder).isDir()) return false;
  // QTemporaryFile fills in the XXXXXX part with a unique name and removes the probe file when it
  // goes out of scope.
  QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".brisel-write-check-XXXXXX")));
  return probe.open();
}

}  // namespace

BridgeLink& BridgeLink::instance() {
  // A function-local static, initialised once even when several threads reach it first.
  static BridgeLink link;
  return link;
}

// Items queued for an earlier bridge are dropped. With nullptr, every later settle and emit
// returns false.
void BridgeLink::set(Bridge* bridge) {
  std::lock_guard lock(mu_);
  bridge_ = bridge;
  pending_.clear();
}

bool BridgeLink::settle(int id, bool ok, QString json) {
  // Through the line even on the main thread: the page always hears its answer from the event
  // loop, after every event posted before it, and a deleted bridge drops what waited for it.
  return enqueue(Answer{id, ok, std::move(json)});
}

bool BridgeLink::emit_event(const QString& name, const QString& payload_json) {
  return emit_event(name.toStdString(), payload_json.toStdString());
}

// Builds {"event":<name as a JSON string>,"payload":<payload_json>}. The payload is inserted as it
// is, so it must already be JSON text. The 24 reserved bytes cover the 21 fixed characters and the
// name's two quotes.
bool BridgeLink::emit_event(const std::string& name, const std::string& payload_json) {
  std::string entry;
  entry.reserve(payload_json.size() + name.size() + 24);
  entry += R"({"event":)";
  entry += dump(Json(name));
  entry += R"(,"payload":)";
  entry += payload_json;
  entry += '}';
  return enqueue(std::move(entry));
}

// Only the item that finds the line empty queues a flush, so any number of posts between two
// flushes cost one queued call. The result is false when no bridge is set or the invocation could
// not be queued.
bool BridgeLink::enqueue(std::variant<std::string, Answer> item) {
  std::lock_guard lock(mu_);
  if (!bridge_) return false;
  pending_.push_back(std::move(item));
  if (pending_.size() > 1) return true;  // a flush is queued already
  return QMetaObject::invokeMethod(
      bridge_, [this] { flush(); }, Qt::QueuedConnection);
}

// Runs on the bridge's thread. It takes at most kEventsPerTurn events from the line under the
// lock, then emits them with the lock released.
void BridgeLink::flush() {
  // Enough for a frame's worth of a batch ending at once, little enough for the page to take
  // in a few milliseconds.
  constexpr size_t kEventsPerTurn = 256;
  Bridge* b = nullptr;
  // Taken in line order: event messages (JSON arrays) and answers between them.
  std::vector<std::variant<std::string, Answer>> out;
  {
    std::lock_guard lock(mu_);
    b = bridge_;
    if (!b) return;
    std::string batch;
    auto close_batch = [&] {
      if (batch.empty()) return;
      batch += ']';
      out.emplace_back(std::move(batch));
      batch.clear();
    };
    // `taken` counts events only, so answers never count toward the cap. For example, 300 events
    // followed by an answer: the first turn sends one array of 256 events and queues another
    // flush, and the second sends the remaining 44 and then the answer.
    for (size_t taken = 0; taken < kEventsPerTurn && !pending_.empty();) {
      auto& front = pending_.front();
      // An answer ends the open batch, so it reaches the page after the events queued ahead of it
      // and before those behind it.
      if (auto* answer = std::get_if<Answer>(&front)) {
        close_batch();
        out.emplace_back(std::move(*answer));
      } else {
        batch += batch.empty() ? '[' : ',';
        batch += std::get<std::string>(front);
        ++taken;
      }
      pending_.pop_front();
    }
    close_batch();
    // The rest goes in a later turn of the loop, still ahead of anything posted after it.
    if (!pending_.empty())
      QMetaObject::invokeMethod(
          b, [this] { flush(); }, Qt::QueuedConnection);
  }
  // A handler may tear the shell down midway; what is left then has no one to go to.
  const QPointer<Bridge> alive(b);
  // Emitting after the lock is released lets a handler post again through the link without
  // deadlocking on mu_.
  for (auto& item : out) {
    if (!alive) return;
    if (auto* answer = std::get_if<Answer>(&item))
      Q_EMIT b->settled(answer->id, answer->ok, answer->json);
    else
      Q_EMIT b->events(to_qstring(std::get<std::string>(item)));
  }
}

Bridge::Bridge(Dispatcher& dispatcher, const Grant& grant, std::string window_label,
               QObject* parent)
    : QObject(parent),
      dispatcher_(dispatcher),
      grant_(grant),
      window_label_(std::move(window_label)) {}

// Until this is called, shell operations that need the window fail, and the page counts as not
// local.
void Bridge::attach(MainWindow* window, std::function<bool()> is_local_page) {
  window_ = window;
  is_local_page_ = std::move(is_local_page);
}

void Bridge::post_event(const std::string& name, const std::string& payload_json) {
  BridgeLink::instance().emit_event(name, payload_json);
}

// The Settlement is shared with the callback, so an answer can come later from another thread.
// When no copy is left and nothing was answered, the page's call is rejected.
void Bridge::invoke(int id, const QString& name, const QString& argsJson) {
  const std::string command = name.toStdString();
  auto settlement = std::make_shared<Settlement>(id, command);
  const std::string text = argsJson.toStdString();
  // A nesting bound first: the reader has none, and what reads the arguments later recurses.
  if (auto deep = json_nesting_error(text)) {
    settlement->settle(
        CommandResult::failure(fmt::format("invalid args for command `{}`: {}", command, *deep)));
    return;
  }
  // An empty argument text counts as an empty object.
  SortedJson args = text.empty() ? SortedJson::object() : SortedJson::parse(text, nullptr, false);
  if (args.is_discarded()) {
    settlement->settle(CommandResult::failure(
        fmt::format("invalid args for command `{}`: the arguments are not JSON", command)));
    return;
  }
  bool taken = false;
  try {
    // The dispatcher may answer inside this call or later. It returns false when it has no such
    // command.
    taken = dispatcher_.invoke(command, args,
                               [settlement](const CommandResult& r) { settlement->settle(r); });
  } catch (const std::exception& e) {
    LOG_ERROR(kTarget, "Command failed unexpectedly", {"command", command}, {"error", e.what()});
    settlement->settle(CommandResult::failure(e.what()));
    return;
  }
  if (!taken) settlement->settle(CommandResult::failure(Dispatcher::not_found_text(command)));
}

// The grant is checked before the arguments are read, so a refused operation never parses its
// input.
void Bridge::shell(int id, const QString& operation, const QString& argsJson) {
  const std::string op = operation.toStdString();
  const bool local = is_local_page_ && is_local_page_();
  if (auto refusal = check_operation(grant_, window_label_, local, op)) {
    LOG_WARN(kTarget, "Shell operation refused", {"operation", op});
    BridgeLink::instance().settle(id, false, to_qstring(*refusal));
    return;
  }
  const std::string text = argsJson.toStdString();
  // Nesting that is too deep, text that is not JSON, and a value other than an object all get the
  // same refusal.
  SortedJson args = json_nesting_error(text) ? SortedJson(SortedJson::value_t::discarded)
                    : text.empty()           ? SortedJson::object()
                                             : SortedJson::parse(text, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    BridgeLink::instance().settle(
        id, false, to_qstring(fmt::format("invalid args for {}: expected an object", op)));
    return;
  }
  run_shell_operation(id, op, args);
}

void Bridge::run_shell_operation(int id, const std::string& op, const SortedJson& args) {
  auto& link = BridgeLink::instance();
  // The lambdas capture by reference and are used only before this call returns.
  auto ok = [&](const SortedJson& v) { link.settle(id, true, to_qstring(dump(v))); };
  auto fail = [&](const std::string& text) { link.settle(id, false, to_qstring(text)); };
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };

  // These only check that "event" is a string and answer null.
  if (op == "event.listen" || op == "event.unlisten") {
    if (!text_arg("event"))
      return fail(fmt::format("invalid args for {}: `event` must be a string", op));
    return ok(nullptr);
  }
  if (op == "opener.open_url") {
    auto url_text = text_arg("url");
    if (!url_text) return fail("invalid args for opener.open_url: `url` must be a string");
    // StrictMode, and a scheme is required, so text such as "example.com" with no scheme is
    // refused.
    QUrl url(to_qstring(*url_text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
      return fail(fmt::format("Invalid url: {}", *url_text));
    // The fully encoded form is the one checked against the grant and logged.
    const std::string normalised = url.toString(QUrl::FullyEncoded).toStdString();
    if (auto refusal = check_opener_url(grant_, normalised)) {
      LOG_WARN(kTarget, "Opener address refused", {"url", normalised});
      return fail(*refusal);
    }
    if (!QDesktopServices::openUrl(url)) return fail(fmt::format("Failed to open {}", normalised));
    return ok(nullptr);
  }
  // `window_` becomes null when the window is destroyed, so the window operations below never
  // reach a deleted window.
  if (!window_) return fail(fmt::format("Operation {} needs the window, which is gone", op));
  if (op == "window.is_maximized") return ok(window_->isMaximized());
  if (op == "window.minimize") {
    window_->showMinimized();
    return ok(nullptr);
  }
  if (op == "window.toggle_maximize") {
    if (window_->isMaximized())
      window_->showNormal();
    else
      window_->showMaximized();
    return ok(nullptr);
  }
  if (op == "dialog.open") return open_dialog(id, args);
  fail(fmt::format("Operation {} is not available", op));
}

void Bridge::open_dialog(int id, const SortedJson& args) {
  auto& link = BridgeLink::instance();
  auto flag = [&](const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
  };
  QString title;
  if (auto it = args.find("title"); it != args.end() && it->is_string())
    title = to_qstring(it->get<std::string>());
  QStringList filters;
  if (auto it = args.find("filters"); it != args.end() && it->is_array()) {
    for (auto& f : *it) {
      // One malformed filter rejects the whole call, while extensions that are not strings are
      // skipped. For example, {"name":"Models","extensions":["gguf","bin"]} becomes "Models
      // (*.gguf *.bin)".
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
          !f.contains("extensions") || !f["extensions"].is_array()) {
        link.settle(id, false, QStringLiteral("invalid args for dialog.open: malformed filter"));
        return;
      }
      QStringList patterns;
      for (auto& e : f["extensions"])
        if (e.is_string()) patterns << QStringLiteral("*.") + to_qstring(e.get<std::string>());
      filters << QStringLiteral("%1 (%2)").arg(to_qstring(f["name"].get<std::string>()),
                                               patterns.join(' '));
    }
  }
  const bool directory = flag("directory");
  const bool multiple = flag("multiple");
  // Asked for by callers that will write into the chosen folder: one that cannot take a file is
  // refused here, with its path, instead of failing later inside a download.
  const bool writable = directory && flag("writable");

  // The dialog deletes itself on close and open() returns at once; the answer comes from the
  // finished signal.
  auto* dlg = new QFileDialog(window_, title);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setWindowModality(Qt::WindowModal);
  if (directory) {
    dlg->setFileMode(QFileDialog::Directory);
    dlg->setOption(QFileDialog::ShowDirsOnly);
  } else {
    dlg->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!filters.isEmpty()) dlg->setNameFilters(filters);
  }
  // The bridge is the connection's context, so the slot runs only while the bridge exists.
  connect(dlg, &QFileDialog::finished, this, [dlg, id, multiple, writable](int result) {
    // Stays null when the dialog is cancelled or nothing is chosen.
    SortedJson answer = nullptr;
    const QStringList chosen = dlg->selectedFiles();
    if (result == QDialog::Accepted && !chosen.isEmpty()) {
      if (writable) {
        for (auto& p : chosen) {
          // The first chosen path that cannot take a file rejects the whole call, with that path
          // in the message.
          if (!folder_takes_files(p)) {
            BridgeLink::instance().settle(
                id, false, QStringLiteral("The folder cannot be written: %1").arg(p));
            return;
          }
        }
      }
      if (multiple) {
        answer = SortedJson::array();
        for (auto& p : chosen) answer.push_back(p.toStdString());
      } else {
        answer = chosen.front().toStdString();
      }
    }
    BridgeLink::instance().settle(id, true, to_qstring(dump(answer)));
  });
  dlg->open();
}

}  // namespace brisel::shell
