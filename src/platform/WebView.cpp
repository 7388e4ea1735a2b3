/*
 * Builds the program's web view on the web engine: a page subclass routes navigation checks,
 * new-window requests, file choosers and page alerts and confirms through the view's hooks and its
 * per-site dialog limits, while a bridge object on a web channel carries page script messages to
 * named handlers. The view shares its private state with both helpers as friends: the handler map,
 * dialog counts and times, work queued until dialogs close, and the challenge rule. Message
 * handlers rely on a document-creation script, rebuilt on every handler change, that defines
 * window.webkit.messageHandlers and queues posts until the channel connects. Evaluation wraps the
 * script so that an error comes back with its message and line.
 */
#include "platform/WebView.h"
#include "platform/Dialogs.h"
#include "platform/Dispatch.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QHash>
#include <QJsonArray>
#include <QMouseEvent>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <algorithm>

namespace {

// The name of the internal script that provides window.webkit.messageHandlers.
const QString kShimName = QStringLiteral("velto-message-handlers");

// Page maps to the engine's main world, shared with the page's scripts; every other value maps to
// the application world, which sees the document but none of the page's globals.
quint32 worldId(WebView::World w)
{
    return w == WebView::World::Page ? QWebEngineScript::MainWorld : QWebEngineScript::ApplicationWorld;
}

// The same origin: scheme, host and port (the scheme's own when none is given).
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // The default port used when a URL names none: 443 for https, 80 for http, -1 otherwise, so an
    // https URL without a port matches the same host written with :443.
    const auto port = [](const QUrl &u) {
        const QString scheme = u.scheme().toLower();
        return u.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    };
    // Only the first URL's host is checked for emptiness: a configured origin with no host matches
    // nothing.
    return !a.host().isEmpty() && a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

// How often one address is answered with the same credentials.
constexpr int kAnswersPerAddress = 3;

// Turns s into a quoted JavaScript string literal, quotes included, for splicing into script
// source; for example a"b becomes the compact array ["a\"b"], trimmed to "a\"b".
QString jsString(const QString &s)
{
    // A JSON string is a valid JavaScript string literal, except for the two
    // line separators, which JSON leaves raw.
    QString out = QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact));
    out = out.mid(1, out.size() - 2);
    out.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    out.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return out;
}

} // namespace

// Receives the messages posted from page script.
class WebBridge : public QObject {
    Q_OBJECT
public:
    // The bridge is a child of the view and is destroyed with it.
    explicit WebBridge(WebView *view) : QObject(view), view_(view) {}
public slots:
    // Called over the web channel by the shim with a handler name and the JSON text the page
    // produced; a name with no handler is dropped without notice.
    void post(const QString &name, const QString &json)
    {
        auto it = view_->handlers_.find(name);
        if (it == view_->handlers_.end())
            return;
        QJsonParseError err{};
        // Wrapping the text in an array lets any JSON value, including a bare number or string,
        // parse as a document and be read back as element 0; text that still fails to parse is
        // ignored.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + json.toUtf8() + "]", &err);
        if (err.error != QJsonParseError::NoError)
            return;
        auto handler = it->second; // the handler may remove itself
        handler(doc.array().at(0));
    }

private:
    WebView *view_;
};

// Forwards the engine's page callbacks to the owning view's hooks, falling back to built-in
// behaviour when a hook is unset.
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(QWebEngineProfile *profile, WebView *view) : QWebEnginePage(profile, view), view_(view) {}

protected:
    // The policy sees the URL, a kind translated from the engine's type, and whether the main
    // frame asked; false blocks the navigation.
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (!view_->navigationPolicy)
            return true;
        WebView::Navigation nav{url, kindOf(type), isMainFrame};
        return view_->navigationPolicy(nav);
    }

    // The catcher is a child of the view, so one that never navigates lasts until the view is
    // destroyed.
    QWebEnginePage *createWindow(WebWindowType) override
    {
        // Catch the address the new window would load, hand it over, and
        // throw the page away: the program never opens windows of its own.
        auto *catcher = new Catcher(profile(), view_);
        return catcher;
    }

    // multiple is true only for the open-multiple mode; the files chosen before are not offered
    // again.
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles, const QStringList &accepted) override
    {
        Q_UNUSED(oldFiles);
        const bool multiple = mode == FileSelectOpenMultiple;
        if (view_->chooseFiles)
            return view_->chooseFiles(multiple, accepted);
        return Dialogs::openFiles(Dialogs::FilePanel{multiple, accepted});
    }

    // Marks a page dialog open until the guard goes; the view may go while
    // the dialog is shown.
    auto held()
    {
        // The count rises before the dialog opens and falls when the guard is destroyed, so
        // pageDialogOpen and whenNoPageDialog see the dialog for its whole life.
        ++view_->pageDialogs_;
        // If the view is gone, the decrement is skipped: its destructor has already posted the
        // waiting work.
        return qScopeGuard([view = QPointer<WebView>(view_)] {
            if (view)
                view->pageDialogClosed();
        });
    }

    // The page's words under a heading and a window title that name its
    // host, with plain OK and Cancel: a page cannot dress its dialog as one
    // of the program's questions.
    void javaScriptAlert(const QUrl &origin, const QString &msg) override
    {
        const QString host = view_->dialogHost(origin);
        // A silenced or over-limit site's alert returns at once, which the page sees as dismissed.
        if (!view_->admitPageDialog(host))
            return;
        // The guard lives until this function returns, after the dialog call ends.
        const auto open = held();
        Dialogs::askUnheld(Dialogs::Alert{QStringLiteral("Message from the page at ") + host, msg,
                                          Dialogs::Style::Informational, {QStringLiteral("OK")}, 0, host});
    }

    bool javaScriptConfirm(const QUrl &origin, const QString &msg) override
    {
        const QString host = view_->dialogHost(origin);
        // A refused confirm answers false, which the page sees as Cancel.
        if (!view_->admitPageDialog(host))
            return false;
        const auto open = held();
        Dialogs::Confirm c{QStringLiteral("The page at ") + host + QStringLiteral(" asks"), msg, QStringLiteral("OK"),
                           QStringLiteral("Cancel"), Dialogs::Style::Informational};
        c.windowTitle = host;
        return Dialogs::confirmUnheld(c);
    }

    // Page prompts get no answer, as if the CA dismissed them.
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }

private:
    // Engine navigation types other than the six listed all map to Other.
    static WebView::NavigationKind kindOf(NavigationType t)
    {
        switch (t) {
        case NavigationTypeLinkClicked: return WebView::NavigationKind::Link;
        case NavigationTypeTyped: return WebView::NavigationKind::Typed;
        case NavigationTypeFormSubmitted: return WebView::NavigationKind::Form;
        case NavigationTypeBackForward: return WebView::NavigationKind::BackForward;
        case NavigationTypeReload: return WebView::NavigationKind::Reload;
        case NavigationTypeRedirect: return WebView::NavigationKind::Redirect;
        default: return WebView::NavigationKind::Other;
        }
    }

    // Throwaway page handed to the engine for a new window: it reports the first address the
    // window tries to load, then deletes itself.
    class Catcher : public QWebEnginePage {
    public:
        Catcher(QWebEngineProfile *profile, WebView *view) : QWebEnginePage(profile, view), view_(view) {}

    protected:
        bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
        {
            // done_ makes only the first navigation count; any later request in the same page is
            // refused without a second report.
            if (!done_) {
                done_ = true;
                QPointer<WebView> view(view_);
                // The report is queued until after this callback returns, and the QPointer drops
                // it if the view is destroyed meanwhile; without a newWindowRequested hook the
                // address loads in this view.
                QMetaObject::invokeMethod(view_, [view, url] {
                    if (!view)
                        return;
                    if (view->newWindowRequested)
                        view->newWindowRequested(url);
                    else
                        view->load(url);
                }, Qt::QueuedConnection);
                // Deferred deletion, since the engine is still inside this page's callback.
                deleteLater();
            }
            // Every navigation is refused, so the catcher never loads anything.
            return false;
        }

    private:
        WebView *view_;
        bool done_ = false;
    };

    WebView *view_;
};

WebView::WebView(QWebEngineProfile *profile, QWidget *parent) : QWebEngineView(parent)
{
    // A null profile falls back to the engine's default profile; the page is a child of this view.
    page_ = new WebPage(profile ? profile : QWebEngineProfile::defaultProfile(), this);
    setPage(page_);
    // All dialog times and window comparisons use this clock's elapsed milliseconds.
    clock_.start();
    // Dismissed dialogs come back when the page leaves the site; the counts
    // stay, so a site the page returns to soon is not new again.
    connect(page_, &QWebEnginePage::loadStarted, this, [this] {
        // Hosts are compared in lower case, as in admitPageDialog; a load that stays on the same
        // host keeps the silenced set, a new host clears it.
        const QString next = page_->requestedUrl().host().toLower();
        if (next == pageSite_)
            return;
        pageSite_ = next;
        pageDialogsSilenced_.clear();
        const qint64 now = clock_.elapsed();
        // Drops sites with no times or whose newest dialog is at least 60000 ms old: a site last
        // shown at 10000 ms is kept at 69999 and dropped at 70000.
        pageDialogTimes_.removeIf([now](const auto &site) {
            return site.value().isEmpty() || now - site.value().last() >= qint64(PAGE_DIALOG_SECONDS * 1000.0);
        });
    });
    // The profile can be shared by several views, so only downloads started by this view's page
    // are passed on.
    connect(page_->profile(), &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest *download) {
                if (download->page() == page_)
                    emit downloadRequested(download);
            });
}

// The challenge signal is connected only on the first call; watching stays true afterwards, so
// later calls replace the rule without doubling the answers.
void WebView::answerChallenges(const QList<QUrl> &origins, const QString &user, const QString &password)
{
    // Views that never set a rule keep the web engine's own handling.
    if (!challenges_.watching)
        connect(page_, &QWebEnginePage::authenticationRequired, this,
                [this](const QUrl &url, QAuthenticator *auth) { challenged(url, auth); });
    // Assigning a fresh struct also resets every per-address answer count.
    challenges_ = Challenges{origins, user, password, {}, true};
}

void WebView::challenged(const QUrl &url, QAuthenticator *auth)
{
    Challenges &c = challenges_;
    // A challenge is ours when its URL shares scheme, host and port with any configured origin; an
    // empty list matches nothing, which is how no origins removes the rule.
    const bool ours = std::any_of(c.origins.cbegin(), c.origins.cend(),
                                  [&](const QUrl &origin) { return sameOrigin(origin, url); });
    // Unanswered, the challenge is cancelled and the page shows the server's answer.
    if (!ours || c.answered.value(url) >= kAnswersPerAddress) {
        *auth = QAuthenticator();
        return;
    }
    // Counted per full URL: with kAnswersPerAddress at 3, the first three challenges for one URL
    // get the credentials and the fourth is cancelled; another path or query keeps its own count.
    c.answered[url] += 1;
    auth->setUser(c.user);
    auth->setPassword(c.password);
}

// The flag goes false before any member is destroyed, so script answers the page gives while it is
// torn down take the gone path in evaluate; queued dialog work is posted rather than dropped.
WebView::~WebView()
{
    *alive_ = false;
    // Work waiting on this page's dialog goes on without it.
    for (auto &fn : afterPageDialog_)
        Dispatch::onMain(std::move(fn));
}

// The origin's host, else the host of the view's current address, else a fixed phrase, so the
// dialog always names something.
QString WebView::dialogHost(const QUrl &origin) const
{
    QString host = origin.host();
    if (host.isEmpty())
        host = url().host();
    return host.isEmpty() ? QStringLiteral("this address") : host;
}

// A sliding window per lowercase host: times older than PAGE_DIALOG_SECONDS are pruned, and if
// PAGE_DIALOG_BURST still remain the site is silenced; dialogs at 0, 10 and 20 s are admitted, a
// fourth at 30 s finds three and is refused. A refused dialog is not recorded, and the signal
// fires once because a silenced site returns earlier.
bool WebView::admitPageDialog(const QString &host)
{
    const QString site = host.toLower();
    if (pageDialogsSilenced_.contains(site))
        return false;
    const qint64 now = clock_.elapsed();
    const qint64 window = qint64(PAGE_DIALOG_SECONDS * 1000.0);
    // A new site gets an empty list here.
    QList<qint64> &times = pageDialogTimes_[site];
    times.removeIf([&](qint64 t) { return now - t >= window; });
    if (times.size() >= PAGE_DIALOG_BURST) {
        pageDialogsSilenced_.insert(site);
        emit pageDialogsSilenced(host);
        return false;
    }
    times.append(now);
    return true;
}

void WebView::pageDialogClosed()
{
    if (--pageDialogs_ > 0)
        return;
    // The queue is taken out before posting, so work added meanwhile starts a fresh queue; each
    // item is posted to the main thread rather than run here.
    auto waiting = std::move(afterPageDialog_);
    // A moved-from vector is only guaranteed valid, so it is cleared to be certainly empty.
    afterPageDialog_.clear();
    for (auto &fn : waiting)
        Dispatch::onMain(std::move(fn));
}

void WebView::whenNoPageDialog(std::function<void()> fn)
{
    if (pageDialogs_ > 0)
        afterPageDialog_.push_back(std::move(fn));
    else
        Dispatch::onMain(std::move(fn));
}

// Profiles are kept per name in a function-local map for the process's life, as children of the
// application; a later call with the same name returns the first profile and ignores its
// storagePath.
QWebEngineProfile *WebView::persistentProfile(const QString &name, const QString &storagePath)
{
    static QHash<QString, QWebEngineProfile *> profiles;
    if (auto *p = profiles.value(name))
        return p;
    auto *p = new QWebEngineProfile(name, QCoreApplication::instance());
    p->setPersistentStoragePath(storagePath);
    p->setCachePath(storagePath + QStringLiteral("/cache"));
    p->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profiles.insert(name, p);
    return p;
}

// Each script gets a distinct name from the counter; DocumentEnd maps to the engine's
// DocumentReady.
void WebView::addUserScript(const QString &source, When when, Frames frames, World world)
{
    QWebEngineScript s;
    s.setName(QStringLiteral("velto-user-%1").arg(++ownScripts_));
    s.setSourceCode(source);
    s.setInjectionPoint(when == When::DocumentStart ? QWebEngineScript::DocumentCreation
                                                    : QWebEngineScript::DocumentReady);
    s.setRunsOnSubFrames(frames == Frames::All);
    s.setWorldId(worldId(world));
    page_->scripts().insert(s);
}

// The shim stays, so message handlers keep working; the counter restarts at 0, so later names can
// repeat earlier ones.
void WebView::removeAllUserScripts()
{
    for (const QWebEngineScript &s : page_->scripts().toList())
        if (s.name() != kShimName)
            page_->scripts().remove(s);
    ownScripts_ = 0;
}

// Every script but the shim counts, whoever inserted it.
int WebView::userScriptCount() const
{
    int n = 0;
    for (const QWebEngineScript &s : page_->scripts().toList())
        if (s.name() != kShimName)
            ++n;
    return n;
}

// The channel and bridge are made on the first handler only, in the main world where the shim
// runs; adding an existing name replaces its handler, and the shim is rebuilt with the new name
// list.
void WebView::addMessageHandler(const QString &name, std::function<void(const QJsonValue &)> handler)
{
    handlers_[name] = std::move(handler);
    if (!bridge_) {
        bridge_ = new WebBridge(this);
        auto *channel = new QWebChannel(this);
        channel->registerObject(QStringLiteral("veltoBridge"), bridge_);
        page_->setWebChannel(channel, QWebEngineScript::MainWorld);
    }
    installHandlerShim();
}

// Erasing an absent name changes nothing, but the shim is still rebuilt.
void WebView::removeMessageHandler(const QString &name)
{
    handlers_.erase(name);
    installHandlerShim();
}

// Replaces any earlier shim with one run at document creation in the main frame's page world, so
// the new name list applies from the next page load.
void WebView::installHandlerShim()
{
    for (const QWebEngineScript &s : page_->scripts().find(kShimName))
        page_->scripts().remove(s);

    // The web channel's client library, put before the shim so that QWebChannel is defined when
    // the shim calls it.
    QFile lib(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    lib.open(QIODevice::ReadOnly);
    QJsonArray names;
    // handlers_ is an ordered map, so names are listed sorted.
    for (const auto &h : handlers_)
        names.append(h.first);

    // Messages posted before the channel is up are queued, then sent in order.
    const QString shim = QStringLiteral(R"JS(
(function () {
  var names = %1;
  var queue = [], bridge = null;
  var handlers = {};
  names.forEach(function (n) {
    handlers[n] = { postMessage: function (m) {
      var json = JSON.stringify(m === undefined ? null : m);
      if (json === undefined) json = 'null';
      if (bridge) bridge.post(n, json); else queue.push([n, json]);
    } };
  });
  window.webkit = window.webkit || {};
  window.webkit.messageHandlers = handlers;
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) { setTimeout(connect, 10); return; }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.veltoBridge;
      queue.forEach(function (q) { bridge.post(q[0], q[1]); });
      queue = [];
    });
  }
  connect();
})();
)JS").arg(QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact)));

    QWebEngineScript s;
    s.setName(kShimName);
    s.setSourceCode(QString::fromUtf8(lib.readAll()) + QLatin1Char('\n') + shim);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setRunsOnSubFrames(false);
    s.setWorldId(QWebEngineScript::MainWorld);
    page_->scripts().insert(s);
}

// The script goes to eval as a string literal, so the value of its last statement is the result
// and its own syntax errors are caught as well; undefined comes back as null, and the line is
// taken from the first <anonymous>:N:M in the stack, -1 when none is found.
void WebView::evaluate(const QString &script, std::function<void(const ScriptResult &)> done, World world)
{
    // The engine's own call reports no error detail, so the script runs
    // inside a try block that hands back the message and the line.
    const QString wrapped = QStringLiteral(
        "(function(){try{var __v=eval(%1);"
        "return {ok:true,value:(__v===undefined?null:__v)};}"
        "catch(e){var m=(e&&e.message!==undefined)?String(e.message):String(e);"
        "var s=(e&&e.stack)?String(e.stack):'';var r=/<anonymous>:(\\d+):\\d+/.exec(s);"
        "return {ok:false,message:(e&&e.name&&e.name!=='Error'?e.name+': ':'')+m,line:r?parseInt(r[1],10):-1};}})()")
                                .arg(jsString(script));
    // alive_ is held by shared pointer, so the callback can read it after the view is gone.
    page_->runJavaScript(wrapped, worldId(world), [alive = alive_, done = std::move(done)](const QVariant &v) {
        ScriptResult r;
        const QVariantMap m = v.toMap();
        if (!*alive) {
            // The page answers its calls while it is destroyed with the view:
            // the answer waits for the next turn, when the view has wholly gone
            // and whatever watches it knows so.
            r.error = QStringLiteral("The web view is gone.");
            if (done)
                Dispatch::onMain([r, done] { done(r); });
            return;
        } else if (m.value(QStringLiteral("ok")).toBool()) {
            r.value = m.value(QStringLiteral("value"));
        } else if (m.contains(QStringLiteral("message"))) {
            r.error = m.value(QStringLiteral("message")).toString();
            if (r.error.isEmpty())
                r.error = QStringLiteral("A JavaScript exception occurred");
            r.line = m.value(QStringLiteral("line"), -1).toInt();
        } else {
            r.error = QStringLiteral("A JavaScript exception occurred");
        }
        if (done)
            done(r);
    });
}

// No wrapper and no callback: the outcome is not reported.
void WebView::evaluate(const QString &script, World world)
{
    page_->runJavaScript(script, worldId(world));
}

void WebView::clickAt(const QPoint &pos)
{
    // Events go to the focus proxy when there is one, with the point mapped from view coordinates
    // to its own and to the screen.
    QWidget *target = focusProxy() ? focusProxy() : this;
    const QPointF local = target->mapFrom(this, pos);
    const QPointF global = target->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    // A press with the left button held, then a release with none, both delivered synchronously.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

QImage WebView::snapshot()
{
    // A null pixmap from grab gives a null image.
    const QPixmap px = grab();
    return px.isNull() ? QImage() : px.toImage();
}

#include "WebView.moc"
