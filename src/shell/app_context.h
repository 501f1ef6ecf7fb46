// The program's built-in configuration: identity, the window "main", the content security
// policy, the embedded page files with their script hashes, the icons and the page's grant.
// Built once on a thread of its own before the shell exists; read-only afterwards.
#pragma once

#include <QImage>
#include <QString>
#include <future>
#include <set>
#include <string>

#include "base/expected.h"
#include "brisel_version.h"
#include "shell/content_policy.h"
#include "shell/permissions.h"

namespace brisel::shell {

struct WindowRecord {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Kelvorn Brisel";
  double width = 1000, height = 700;
  double min_width = 900, min_height = 600;
  bool center = true;
  bool decorations = false;
  bool transparent = true;
  bool shadow = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true;
  bool drag_drop_enabled = true;  // drops are taken by the shell (and ignored), never by the page
};

struct TrayRecord {
  std::string icon_path = "icons/32x32.png";
};

struct PackageInfo {
  std::string name = "Kelvorn Brisel";
  std::string version = kBuildVersion;
  std::string authors = "Kelvorn";
  std::string description = "Kelvorn Brisel - AI model download manager";
  std::string package_name = "kelvorn-brisel";
};

// Where start-up finds the embedded page: the resource folder of the built files and the
// hashes computed beside them by the page build.
struct EmbeddedAssets {
  QString root = QStringLiteral(":/page");
  QString hashes = QStringLiteral(":/page-meta/csp-hashes.json");
  QString icon = QStringLiteral(":/brisel/icons/32x32.png");
};

struct AppContext {
  std::string product_name = "Kelvorn Brisel";
  std::string version = kBuildVersion;
  std::string identifier = "com.kelvorn.brisel";
  WindowRecord window;
  std::string csp;
  ScriptHashes hashes;
  QString asset_root;
  std::set<std::string> asset_keys;  // "/index.html", "/assets/index-....js", ...
  QImage icon;                       // window icon and tray image, 32 x 32 RGBA
  TrayRecord tray;
  PackageInfo package;
  Grant grant;
  // A style rule for the entry page that names only the installed families of the page's font
  // list ("" when it names no missing one); worked out beside the rest of the start-up.
  std::shared_future<std::string> font_rule;

  bool has_asset(const std::string& key) const { return asset_keys.count(key) > 0; }
  QString resource_path(const std::string& key) const {
    return asset_root + QString::fromStdString(key);
  }
};

Expected<AppContext, std::string> build_app_context(const EmbeddedAssets& assets);

// Runs build_app_context on a thread with an 8 MiB stack and waits for it. `thread_failed` is
// set when the thread itself could not be started.
Expected<AppContext, std::string> build_app_context_on_thread(const EmbeddedAssets& assets,
                                                              bool& thread_failed);

}  // namespace brisel::shell
