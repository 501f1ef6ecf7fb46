/*
 * Builds the read-only AppContext from the embedded page resources. It lists every asset key under
 * the resource root and requires the entry page. It then starts the font rule on an asynchronous
 * task over the entry page and every ".css" key, and reads the script hashes and the icon,
 * returning a message at the first piece that is missing. build_app_context_on_thread runs the
 * same build on a pthread with a larger stack and joins it. The result comes back through a
 * ThreadJob that lives on the caller's stack.
 */
#include "shell/app_context.h"

#include <pthread.h>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <QDirIterator>
#include <QFile>

#include "json/json.h"
#include "shell/font_list.h"

namespace brisel::shell {

namespace {

// 8 * 1024 * 1024 = 8388608 bytes, computed in size_t.
constexpr size_t kContextStack = size_t{8} * 1024 * 1024;

// Expects an object whose "global" is an array of strings and whose "pages" maps each page key to
// an array of strings.
Expected<ScriptHashes, std::string> read_hashes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return unexpected("the page's script hashes are missing");
  const QByteArray bytes = f.readAll();
  // No callback and no exceptions: text that is not JSON comes back as a discarded value instead
  // of throwing.
  SortedJson j = SortedJson::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return unexpected("the page's script hashes are unreadable");
  ScriptHashes h;
  // A missing key or an element of the wrong type throws from at() or get(); the library's message
  // is kept in the returned text.
  try {
    h.global = j.at("global").get<std::vector<std::string>>();
    for (auto& [page, list] : j.at("pages").items())
      h.pages[page] = list.get<std::vector<std::string>>();
  } catch (const std::exception& e) {
    return unexpected(std::string("the page's script hashes are malformed: ") + e.what());
  }
  return h;
}

// The custom properties that carry the page's font lists (the theme's and the base styles').
constexpr std::array<std::string_view, 4> kFontProperties{"--font-sans", "--default-font-family",
                                                          "--font-mono", "--font-serif"};

// The page's font lists as its style sheets set them, with the families no font has left out.
std::string font_rule(const QString& root, const std::vector<std::string>& sheets) {
  std::string declarations;
  for (const std::string& key : sheets) {
    QFile f(root + QString::fromStdString(key));
    // A sheet that cannot be opened only contributes nothing; it does not fail the rule.
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = f.readAll();
    const std::string_view sheet(bytes.constData(), bytes.size());
    for (std::string_view property : kFontProperties) {
      const std::string list = custom_property(sheet, property);
      // Empty means the sheet does not set the property; a list that starts with "var(" refers to
      // another property and is left alone.
      if (list.empty() || list.rfind("var(", 0) == 0) continue;
      const std::string kept = without_missing_families(list, family_installed);
      // Unchanged lists need no override, and a list with every family missing is skipped so the
      // property keeps its own list instead of becoming empty.
      if (kept.empty() || kept == list) continue;
      declarations += std::string(property) + ":" + kept + ";";
    }
  }
  // Unlayered and more specific than the sheets' own rules, so it wins wherever those are.
  return declarations.empty() ? std::string() : ":root:root{" + declarations + "}";
}

// Shared with the context thread without a lock: the caller reads `result` only after
// pthread_join.
struct ThreadJob {
  const EmbeddedAssets* assets;
  std::optional<Expected<AppContext, std::string>> result;
};

// Catches std::exception so that no exception leaves the thread function; it becomes the error
// result instead.
void* context_thread(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    job->result = build_app_context(*job->assets);
  } catch (const std::exception& e) {
    job->result = unexpected(std::string(e.what()));
  }
  return nullptr;
}

}  // namespace

Expected<AppContext, std::string> build_app_context(const EmbeddedAssets& assets) {
  AppContext ctx;
  ctx.csp = base_policy();
  ctx.grant = default_grant();
  ctx.asset_root = assets.root;

  // Each key is the path with the root cut off, e.g. ":/page/assets/a.js" under ":/page" gives
  // "/assets/a.js".
  QDirIterator it(assets.root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString full = it.next();
    ctx.asset_keys.insert(full.mid(assets.root.size()).toStdString());
  }
  if (!ctx.has_asset("/index.html")) return unexpected("the embedded page has no /index.html");
  // The page's sheet is inline in the entry page; a sheet of its own file counts as well.
  std::vector<std::string> sheets{"/index.html"};
  for (const std::string& key : ctx.asset_keys)
    if (key.size() > 4 && key.compare(key.size() - 4, 4, ".css") == 0) sheets.push_back(key);
  // The font rule is worked out while the hashes and the icon are read; share() lets every copy of
  // the context wait on the same result.
  ctx.font_rule =
      std::async(std::launch::async, font_rule, ctx.asset_root, std::move(sheets)).share();

  auto hashes = read_hashes(assets.hashes);
  if (!hashes) return unexpected(hashes.error());
  ctx.hashes = std::move(*hashes);

  // A missing resource gives a null image, and converting a null image stays null, so the check
  // below catches it.
  ctx.icon = QImage(assets.icon).convertToFormat(QImage::Format_RGBA8888);
  if (ctx.icon.isNull()) return unexpected("the application icon is missing");
  return ctx;
}

Expected<AppContext, std::string> build_app_context_on_thread(const EmbeddedAssets& assets,
                                                              bool& thread_failed) {
  thread_failed = false;
  ThreadJob job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0) {
    thread_failed = true;
    return unexpected("cannot prepare the context thread");
  }
  pthread_attr_setstacksize(&attr, kContextStack);
  // `job` is on this stack and outlives the thread, because the thread is joined before this
  // function returns.
  int rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    thread_failed = true;
    return unexpected("cannot start the context thread");
  }
  pthread_join(thread, nullptr);
  // Covers a thread that ended without writing a result.
  if (!job.result) return unexpected("the context thread ended without a context");
  return std::move(*job.result);
}

}  // namespace brisel::shell
