// Serving the embedded page at the shell's own origin and keeping the web view on it.
#pragma once

#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

namespace brisel::shell {

struct AppContext;

inline constexpr const char* kScheme = "brisel";
inline constexpr const char* kHost = "app";

// The page's origin, "brisel://app".
QUrl origin_url();
bool is_own_origin(const QUrl& url);

// Must run before the application object exists.
void register_scheme();

// Answers brisel://app/<path> from the embedded files; the entry page goes out with the
// content security policy and a fresh style nonce.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AssetSchemeHandler(const AppContext& ctx, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AppContext& ctx_;
};

// Lets no request leave the page's origin (the policy is the first line, this the second).
class OriginInterceptor : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

// The main window's page: navigation stays on the own origin, new windows are refused, and
// the page's console lines go to the log.
class ShellPage : public QWebEnginePage {
  Q_OBJECT
 public:
  ShellPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int lineNumber, const QString& sourceID) override;
};

}  // namespace brisel::shell
