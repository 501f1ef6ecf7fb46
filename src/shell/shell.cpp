/*
 * Builds and tears down the desktop shell around one web engine profile. The constructor sets up
 * the profile's storage, the asset scheme handler, the request interceptor and the bridge
 * published on a web channel. create_main_window then builds the page and the window and starts
 * the load, and start answers second starts and runs the setup hook, which builds the tray later.
 * create_main_window must come before start, so that page_ exists when setup_app ties the tray to
 * the first load; without a page only the two-second timer builds it. The destructor clears the
 * process-wide bridge and window links before deleting the tray, the window and the page.
 */
#include "shell/shell.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QIcon>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPixmap>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "files/unique_fd.h"
#include "lib/startup.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/main_window.h"
#include "shell/single_instance.h"
#include "shell/start_trace.h"
#include "shell/tray.h"
#include "shell/web_host.h"
#include "support/env.h"
#include "support/log.h"

namespace brisel::shell {

namespace {
constexpr const char* kTarget = "kelvorn_brisel_lib::shell";
}

// The profile, channel and bridge are children of this object and die with it; config_ and ctx_
// are references, so both must outlive the shell.
Shell::Shell(ShellConfig& config, const AppContext& ctx, int instance_fd)
    : config_(config), ctx_(ctx), instance_fd_(instance_fd) {
  // A named profile keeps the page's local storage between runs (the default one keeps nothing).
  profile_ = new QWebEngineProfile(QStringLiteral("kelvorn-brisel"), this);
  // The web data lives under data_base()/kelvorn-brisel/web, and the disk cache lives in its
  // "cache" subfolder.
  const QString web_dir =
      QString::fromStdString((env::data_base() / "kelvorn-brisel" / "web").string());
  profile_->setPersistentStoragePath(web_dir);
  profile_->setCachePath(web_dir + QStringLiteral("/cache"));
  // The HTTP cache stays in memory, so only storage and the cache path's own data reach the disk.
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->installUrlSchemeHandler(kScheme, new AssetSchemeHandler(ctx_, profile_));
  profile_->setUrlRequestInterceptor(new OriginInterceptor(profile_));
  connect(profile_, &QWebEngineProfile::downloadRequested, this,
          [](QWebEngineDownloadRequest* item) {
            LOG_WARN(kTarget, "Download in the web view ignored",
                     {"url", item->url().toString().toStdString()});
            // Every download the page starts is cancelled after it is logged.
            item->cancel();
          });

  // config_.dispatcher is dereferenced here, so it must be set before the shell is built.
  bridge_ = new Bridge(*config_.dispatcher, ctx_.grant, ctx_.window.label, this);
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("brisel"), bridge_);
  // The process-wide link lets callers without a Shell pointer, such as the resize hook, reach the
  // bridge; the destructor clears it first.
  BridgeLink::instance().set(bridge_);
}

Shell::~Shell() {
  // These links are cleared before anything is deleted, so nothing reaches a half-destroyed bridge
  // or window through them.
  BridgeLink::instance().set(nullptr);
  config_.control.set_window(nullptr);
  delete tray_;
  tray_ = nullptr;
  // The view does not own the page; the page goes before its profile (a child of this object),
  // or the web engine complains and keeps the profile.
  delete window_.data();
  delete page_;
  page_ = nullptr;
}

MainWindow* Shell::main_webview_window() const {
  // This is null before create_main_window and again once the window has been destroyed, because
  // QPointer clears itself.
  return window_.data();
}

void Shell::start() {
  // The instance server is listening before the setup hook runs.
  serve_instance_requests();
  setup_app();
}

void Shell::create_main_window() {
  const WindowRecord& rec = ctx_.window;
  auto* window = new MainWindow(rec);
  window_ = window;
  // The page has no parent; the shell owns it and deletes it in the destructor after the window.
  page_ = new ShellPage(profile_, nullptr);
  page_->setWebChannel(channel_);
  if (rec.transparent) page_->setBackgroundColor(Qt::transparent);
  // The page cannot open windows, reach remote or file URLs from local content, run plugins or
  // navigate to a dropped item.
  auto* settings = page_->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
            // Only abnormal ends reload; a normal renderer exit is left alone.
            if (status == QWebEnginePage::NormalTerminationStatus) return;
            LOG_ERROR(kTarget, "The page's renderer ended; reloading the page",
                      {"status", std::to_string(static_cast<int>(status))},
                      {"code", std::to_string(code)});
            if (page_) page_->triggerAction(QWebEnginePage::Reload);
          });
  // Permission prompts (camera, location, notifications, ...) are never granted.
  connect(page_, &QWebEnginePage::featurePermissionRequested, page_,
          [this](const QUrl& origin, QWebEnginePage::Feature feature) {
            page_->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
          });
  // The view only shows the page; ownership stays with page_.
  window->view()->setPage(page_);

  bridge_->attach(window, [this] { return page_ && is_own_origin(page_->url()); });
  // A resize to 800 by 600, for example, emits "window-resized" with {"width":800,"height":600}.
  window->on_resized = [](int w, int h) {
    BridgeLink::instance().emit_event(QStringLiteral("window-resized"),
                                      QStringLiteral("{\"width\":%1,\"height\":%2}").arg(w).arg(h));
  };
  config_.control.set_window(window);

  QUrl start = origin_url();
  start.setPath(QStringLiteral("/") + QString::fromStdString(rec.url));
  connect(page_, &QWebEnginePage::loadFinished, this, [] { start_trace("page loaded"); });
  page_->load(start);
  if (rec.center) window->center_on_screen();
  if (rec.visible) {
    window->show();
    if (rec.center) window->center_on_screen();  // the screen is known for certain once shown
    // Focus is taken only when the window is visible and the record asks for it.
    if (rec.focus) window->show_and_focus();
  }
}

void Shell::serve_instance_requests() {
  // A negative descriptor (no guard, or another instance owns the name) means there is nothing to
  // serve.
  if (instance_fd_ < 0) return;
  // Second starts that knocked while this instance had no window yet are answered without
  // showing anything.
  for (int accepted : accept_pending(instance_fd_)) {
    // UniqueFd closes each accepted socket at the end of its iteration.
    UniqueFd fd(accepted);
    // MSG_NOSIGNAL keeps a client that has already hung up from raising SIGPIPE; a failed send is
    // ignored.
    ssize_t ignored = ::send(fd.get(), kNoWindowAnswer,
                             std::char_traits<char>::length(kNoWindowAnswer), MSG_NOSIGNAL);
    (void)ignored;
  }
  instance_server_ = new QLocalServer(this);
  // The server adopts the descriptor that is already listening; if that fails, later show requests
  // go unanswered.
  if (!instance_server_->listen(instance_fd_)) {
    LOG_WARN(kTarget, "Single-instance server failed",
             {"error", instance_server_->errorString().toStdString()});
    return;
  }
  connect(instance_server_, &QLocalServer::newConnection, this, [this] {
    // Every connection queued at this signal is drained, not only the first.
    while (QLocalSocket* sock = instance_server_->nextPendingConnection()) {
      // Each socket deletes itself once the peer disconnects.
      connect(sock, &QLocalSocket::disconnected, sock, &QObject::deleteLater);
      connect(sock, &QLocalSocket::readyRead, sock, [this, sock] {
        // A partial line stays buffered until a later readyRead completes it.
        if (!sock->canReadLine()) return;
        const QByteArray line = sock->readLine();
        // Only the exact line "show\n" is served; anything else is disconnected without an answer.
        if (line != QByteArray(kShowRequest)) {
          sock->disconnectFromServer();
          return;
        }
        if (MainWindow* w = main_webview_window()) {
          w->restore_and_raise();
          sock->write(kShownAnswer);
        } else {
          sock->write(kNoWindowAnswer);
        }
        sock->flush();
        sock->disconnectFromServer();
      });
    }
  });
}

void Shell::setup_app() {
  // Recovery of the stored download folder and the stored proxy settings: the core's part.
  startup::run_setup_hook(config_.setup_runtime, config_.app_handle(),
                          [] { LOG_DEBUG(kTarget, "Start-up recovery and proxy settings done"); });
  // The tray comes once the page has loaded (or after two seconds): building it speaks the
  // desktop's tray protocol on the GUI thread, which serves the page's files while it loads.
  auto build_tray = [this] {
    // Whichever of the page's load and the timer fires first builds the tray, and the other
    // returns here. tray_built_ is set even when build returns null, so a failed build is not
    // retried.
    if (tray_ || tray_built_) return;
    tray_built_ = true;
    tray_ = Tray::build(
        QIcon(QPixmap::fromImage(ctx_.icon)), [this] { return main_webview_window(); }, nullptr);
  };
  // page_ is null if create_main_window never ran; then only the timer below builds the tray.
  if (page_)
    connect(page_, &QWebEnginePage::loadFinished, this, build_tray, Qt::SingleShotConnection);
  // The timer is parented to this object, so it does not fire after the shell is gone.
  QTimer::singleShot(2000, this, build_tray);
}

}  // namespace brisel::shell
