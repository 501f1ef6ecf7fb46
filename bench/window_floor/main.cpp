// The floor of the window's start: the least a Qt WebEngine program does to show a static page
// with a sidebar, started the way the desktop program starts (a named profile with its storage
// under the user's data folder, a page served from a scheme of its own, a window of the same
// size). The page marks "sidebar-painted" once its sidebar is on screen.
#include <QApplication>
#include <QBuffer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <chrono>
#include <cstdio>
#include <cstdlib>

// The desktop program's start-up steps, as its BRISEL_START_TRACE writes them, for the bench's
// profile: "brisel-start <wall-clock ms> <step>" on stderr.
static void trace(const char* step) {
  static const bool on = std::getenv("BRISEL_START_TRACE") != nullptr;
  if (!on) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::fprintf(stderr, "brisel-start %.3f %s\n",
               std::chrono::duration<double, std::milli>(now).count(), step);
}

static const char kPage[] = R"(<!doctype html><html lang="en"><head><meta charset="utf-8">
<title>Floor</title><style>
body{margin:0;display:flex;height:100vh;font:14px system-ui,sans-serif;background:#fafafa;color:#18181b}
aside{width:224px;border-right:1px solid #e4e4e7;padding:8px 12px;display:flex;flex-direction:column;gap:4px}
aside button{all:unset;padding:6px 12px;border-radius:6px}aside button[data-active]{background:#e4e4e7}
main{flex:1;padding:24px}</style></head><body>
<aside data-testid="sidebar"><button data-active>Discover</button><button>Downloads</button>
<button>Local models</button><button>Settings</button><button>Model library</button></aside>
<main><h1>Discover</h1></main>
<script>requestAnimationFrame(function(){setTimeout(function(){performance.mark("sidebar-painted",
{detail:document.querySelector("aside").innerText})},0)})</script></body></html>)";

class Handler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    trace("asked /index.html");
    auto* body = new QBuffer(job);
    body->setData(kPage, sizeof kPage - 1);
    body->open(QIODevice::ReadOnly);
    job->reply("text/html", body);
  }
};

int main(int argc, char** argv) {
  trace("run");
  QWebEngineUrlScheme scheme("floor");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  trace("qapplication");

  QWebEngineProfile profile(QStringLiteral("window-floor"));
  const QByteArray data = qgetenv("XDG_DATA_HOME");
  profile.setPersistentStoragePath(QString::fromLocal8Bit(data) +
                                   QStringLiteral("/window-floor/web"));
  profile.installUrlSchemeHandler("floor", new Handler(&profile));

  trace("profile");
  auto* page = new QWebEnginePage(&profile, &profile);
  QWebEngineView view;
  view.setPage(page);
  view.resize(1000, 700);
  page->load(QUrl(QStringLiteral("floor://app/")));
  trace("page load");
  view.show();
  trace("window shown");
  const int code = app.exec();
  delete page;
  return code;
}
