#include "shell/web_host.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/app_context.h"
#include "shell/page_assets.h"
#include "shell/start_trace.h"
#include "support/log.h"

namespace brisel::shell {

namespace {

constexpr const char* kTarget = "kelvorn_brisel_lib::shell::web";
constexpr const char* kChannelScriptPath = "/qwebchannel.js";

// Sixteen bytes from the system generator encode to 22 base64url characters without padding.
QString fresh_nonce() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(words), sizeof words)
          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void reply(QWebEngineUrlRequestJob* job, const QByteArray& type, const QByteArray& body) {
  // The buffer is a child of the job and is freed with it.
  auto* buffer = new QBuffer(job);
  buffer->setData(body);
  buffer->open(QIODevice::ReadOnly);
  job->reply(type, buffer);
}

}  // namespace

QUrl origin_url() {
  QUrl u;
  u.setScheme(kScheme);
  u.setHost(kHost);
  u.setPath("/");
  return u;
}

bool is_own_origin(const QUrl& url) {
  return url.scheme() == QLatin1String(kScheme) && url.host() == QLatin1String(kHost) &&
         url.port() == -1;
}

void register_scheme() {
  QWebEngineUrlScheme scheme(kScheme);
  // Host syntax makes the engine parse a host part, so "app" is the origin.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

AssetSchemeHandler::AssetSchemeHandler(const AppContext& ctx, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), ctx_(ctx) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  start_trace(("asked " + url.path().toStdString()).c_str());
  // Other hosts, or any port, on this scheme get "not found".
  if (!is_own_origin(url)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  if (job->requestMethod() != "GET" && job->requestMethod() != "HEAD") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // The path is compared fully encoded, so a percent-encoded spelling of /qwebchannel.js does not
  // match here and goes on to asset resolution.
  const std::string raw_path = url.path(QUrl::FullyEncoded).toStdString();
  if (raw_path == kChannelScriptPath) {
    // Qt's own web channel script, read from Qt's resources.
    QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!f.open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    reply(job, "text/javascript", f.readAll());
    return;
  }

  // resolve_asset_key picks the key and uses ctx_.has_asset to test candidate keys.
  const std::string key =
      resolve_asset_key(raw_path, [this](const std::string& k) { return ctx_.has_asset(k); });
  QFile f(ctx_.resource_path(key));
  if (!f.open(QIODevice::ReadOnly)) {  // the entry page is checked when the context is built
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QByteArray body = f.readAll();  // the resource system decompresses
  if (key == kEntryPage) {
    const std::string rule = ctx_.font_rule.valid() ? ctx_.font_rule.get() : std::string();
    if (!rule.empty()) {
      // The font rule goes before the first "</head>"; a page without one gets no rule.
      const qsizetype head_end = body.indexOf("</head>");
      if (head_end >= 0)
        body.insert(head_end, QByteArray("<style nonce=\"") + kStyleNoncePlaceholder + "\">" +
                                  QByteArray::fromStdString(rule) + "</style>");
    }
    // Each serve of the entry page draws a new nonce, so no two loads share one.
    const std::string nonce = fresh_nonce().toStdString();
    const std::string policy = policy_for_page(ctx_.csp, ctx_.hashes, key, nonce);
    body = QByteArray::fromStdString(prepare_entry_page(body.toStdString(), policy, nonce));
  }
  reply(job, QByteArray::fromStdString(media_type_for(key)), body);
  start_trace(("served " + key).c_str());
}

void OriginInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl url = info.requestUrl();
  const QString scheme = url.scheme();
  // data: and blob: URLs stay within the page; every other scheme or host is blocked and logged
  // with user info removed.
  if (is_own_origin(url) || scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
    return;
  LOG_WARN(kTarget, "Request outside the page's origin blocked",
           {"url", url.toString(QUrl::RemoveUserInfo).toStdString()});
  info.block(true);
}

ShellPage::ShellPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  // This holds for every frame and every navigation type.
  if (is_own_origin(url)) return true;
  // External pages open in the system browser only through the opener; nothing else leaves.
  LOG_WARN(kTarget, "Navigation away from the page refused",
           {"url", url.toString(QUrl::RemoveUserInfo).toStdString()},
           {"type", std::to_string(static_cast<int>(type))},
           {"main_frame", isMainFrame ? "true" : "false"});
  return false;
}

QWebEnginePage* ShellPage::createWindow(WebWindowType) {
  LOG_WARN(kTarget, "New window refused");
  // Returning null refuses the window.
  return nullptr;
}

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                         const QString& message, int lineNumber,
                                         const QString& sourceID) {
  const std::string text = message.toStdString();
  const std::string where = sourceID.toStdString() + ":" + std::to_string(lineNumber);
  // Only console errors reach the log as warnings; every other level is logged as debug.
  if (level == ErrorMessageLevel)
    LOG_WARN("kelvorn_brisel_lib::shell::console", text, {"source", where});
  else
    LOG_DEBUG("kelvorn_brisel_lib::shell::console", text, {"source", where});
}

}  // namespace brisel::shell
