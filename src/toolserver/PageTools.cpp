/*
 * Implements the browser tool handlers that the tool server calls with a pane object, the argument
 * JSON and a done callback. Each handler gets its pane through paneOf and reads its arguments with
 * the typed readers here. It then acts on the browser by loading, going back, reloading, scrolling
 * or changing tabs, and either answers at once or goes through settle. settle waits a delay, then
 * whenLoaded, then takes a snapshot that pretty formats. Handlers that navigate the shown tab
 * first clear its recorded failure with forgetFailure and wrap done in unlessLoadFailed, so the
 * answer reflects only this navigation. settle, screenshot and scroll hold the pane through a
 * QPointer and answer the no-window message when it has gone.
 */
#include "toolserver/PageTools.h"
#include "browser/BrowserPane.h"
#include "browser/BrowserTab.h"
#include "browser/Hosts.h"
#include "browser/PageScripts.h"
#include "platform/WebView.h"
#include "toolserver/PaneTool.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <limits>

namespace PageTools {

namespace {

// The message every asynchronous step here answers when the pane disappeared before the step ran.
const QString &kNoWindow = PaneTool::NO_WINDOW;
using PaneTool::answer;
using PaneTool::paneOf;

// Arguments are read by key and type; another type counts as absent.
std::optional<QString> stringArg(const QJsonObject &args, const char *key)
{
    const QJsonValue v = args.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// Any JSON number counts, fractional or not; a string such as "2" reads as absent.
std::optional<double> numberArg(const QJsonObject &args, const char *key)
{
    const QJsonValue v = args.value(QLatin1String(key));
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

// A whole number only: 1.5 or "1" count as absent.
std::optional<int> intArg(const QJsonObject &args, const char *key)
{
    const QJsonValue v = args.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The truncation test rejects 1.5. The range test keeps the int cast defined, so 3e9 reads as
    // absent rather than wrapping.
    if (d != std::trunc(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(d);
}

std::optional<QString> hostOf(const QUrl &url)
{
    // An empty host becomes nullopt, so hostAllowed is handed absence rather than an empty text.
    return url.host().isEmpty() ? std::nullopt : std::optional<QString>(url.host());
}

// What the engine typed as an address: "https://" unless it names a scheme.
QUrl addressFrom(QString text)
{
    if (!text.contains(QStringLiteral("://")))
        text.prepend(QStringLiteral("https://"));
    // StrictMode makes malformed text give an invalid QUrl. open reports that as a missing url,
    // and tabNew treats it as no address.
    return QUrl(text, QUrl::StrictMode);
}

QString hostOrThatHost(const QUrl &url)
{
    // Keeps the refusal messages readable as a sentence when the address has no host.
    return url.host().isEmpty() ? QStringLiteral("that host") : url.host();
}

// Snapshot now, no settling.
void readNow(BrowserPane &pane, bool full, std::function<void(const QString &)> done)
{
    // The script is built by a callback from the number evalNumbering supplies as first. The raw
    // output goes through pretty before done sees it.
    pane.evalNumbering([full](int first) { return BrowserPane::snapshotJS(full, first); },
                       [done = std::move(done)](const QString &out) { done(pretty(out)); });
}

// The answer of a tool that moved the shown tab (or waited on it): an error
// naming what happened and where the tab is when its latest navigation did
// not arrive; the site's own error page under a line naming its status;
// else the answer as it is.
BrowserMCP::Done unlessLoadFailed(BrowserPane &pane, const BrowserMCP::Done &done)
{
    // The pane may be destroyed before the wrapped callback runs; the QPointer then gives a null
    // tab and the result passes through untouched.
    QPointer<BrowserPane> p(&pane);
    const auto answered = [p, done](const QJsonObject &result) {
        BrowserTab *tab = p ? p->activeTab() : nullptr;
        // Results already flagged isError are forwarded as they are, so a no-window or script
        // error is never replaced by a load message.
        if (!tab || result.value(QStringLiteral("isError")).toBool()) {
            done(result);
            return;
        }
        // An HTTP error status with no load failure means a page did arrive, so its content is
        // kept and a status line is put in front. For example, 404 gives "The portal answered 404
        // Not Found."
        if (!tab->failure && tab->httpError) {
            // The line goes in front of the first text; every item stays.
            const QString line = QStringLiteral("The portal answered ") + httpStatusText(*tab->httpError) +
                                 QLatin1Char('.');
            QJsonArray content = result.value(QStringLiteral("content")).toArray();
            // On an empty content array, at(0) is undefined and toObject gives an empty object, so
            // the else branch prepends a new text item instead.
            QJsonObject first = content.at(0).toObject();
            if (first.value(QStringLiteral("type")) == QLatin1String("text")) {
                first.insert(QStringLiteral("text"), line + QStringLiteral("\n\n") +
                                                         first.value(QStringLiteral("text")).toString());
                content.replace(0, first);
            } else {
                // answer(line) is used only to build a content item in the same shape answer gives
                // every other text.
                content.prepend(answer(line).value(QStringLiteral("content")).toArray().at(0));
            }
            QJsonObject out = result;
            out.insert(QStringLiteral("content"), content);
            done(out);
            return;
        }
        if (!tab->failure) {
            done(result);
            return;
        }
        // Where the tab is, without what a query or fragment may carry.
        const QUrl url = tab->web()->url().adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
        done(answer(QStringLiteral("The page did not load: ") + *tab->failure + QStringLiteral(". The tab's address is ") +
                        (url.isEmpty() ? QStringLiteral("blank") : url.toString(QUrl::FullyEncoded)) +
                        QStringLiteral("."),
                    true));
    };
    // The same call: its caller's going is still heard.
    return BrowserMCP::Done(answered, done.life());
}

// The shown tab is about to be moved by a tool: an earlier failure is not this one's.
void forgetFailure(BrowserPane &pane)
{
    // Both fields are reset together so unlessLoadFailed sees neither a stale failure nor a stale
    // status. With no active tab there is nothing to clear.
    if (BrowserTab *tab = pane.activeTab()) {
        tab->failure.reset();
        tab->httpError.reset();
    }
}

} // namespace

QString httpStatusText(int status)
{
    static const QHash<int, QString> reasons{
        {400, QStringLiteral("Bad Request")},
        {401, QStringLiteral("Unauthorized")},
        {403, QStringLiteral("Forbidden")},
        {404, QStringLiteral("Not Found")},
        {405, QStringLiteral("Method Not Allowed")},
        {408, QStringLiteral("Request Timeout")},
        {409, QStringLiteral("Conflict")},
        {410, QStringLiteral("Gone")},
        {413, QStringLiteral("Content Too Large")},
        {414, QStringLiteral("URI Too Long")},
        {422, QStringLiteral("Unprocessable Content")},
        {429, QStringLiteral("Too Many Requests")},
        {500, QStringLiteral("Internal Server Error")},
        {501, QStringLiteral("Not Implemented")},
        {502, QStringLiteral("Bad Gateway")},
        {503, QStringLiteral("Service Unavailable")},
        {504, QStringLiteral("Gateway Timeout")},
    };
    const QString reason = reasons.value(status);
    // A status outside the table falls back to the bare number: 418 gives "HTTP 418", while 403
    // gives "403 Forbidden".
    return reason.isEmpty() ? QStringLiteral("HTTP ") + QString::number(status)
                            : QString::number(status) + QLatin1Char(' ') + reason;
}

QString decimal(double y)
{
    // FloatingPointShortest gives the fewest digits that read back the same, so 300 prints as
    // "300" and gets ".0" below, while 12.5 stays "12.5".
    QString s = QString::number(y, 'g', QLocale::FloatingPointShortest);
    // Testing for 'e' and 'n' leaves exponent forms such as 1e+20, and non-finite texts such as
    // inf and nan, without a suffix.
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) && !s.contains(QLatin1Char('n')))
        s += QStringLiteral(".0");
    return s;
}

QString pretty(const QString &snapshot)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(snapshot.toUtf8(), &err);
    // A parse failure or a top level that is not an object returns the input unchanged, which is
    // how a script's error text reaches the engine.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return snapshot;
    const QJsonObject o = doc.object();
    // A missing or non-string field prints as empty instead of failing the whole format.
    auto text = [&o](const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    QStringList elements;
    const QJsonValue ev = o.value(QStringLiteral("elements"));
    if (ev.isArray()) {
        const QJsonArray arr = ev.toArray();
        // A list holding anything but texts is no list of lines.
        if (std::all_of(arr.begin(), arr.end(), [](const QJsonValue &v) { return v.isString(); }))
            for (const QJsonValue &v : arr)
                elements << v.toString();
    }
    QString cap;
    const QJsonValue total = o.value(QStringLiteral("total"));
    // The note appears only when total is a whole number larger than the number listed. For
    // example, 40 lines with total 120 give "… 40 of 120 controls shown".
    if (total.isDouble() && total.toDouble() == std::trunc(total.toDouble()) && elements.size() < total.toDouble())
        cap = QStringLiteral("\n… %1 of %2 controls shown — browser_read for the full page")
                  .arg(elements.size())
                  .arg(qint64(total.toDouble()));
    return QStringLiteral("URL: ") + text("url") + QStringLiteral("\nTitle: ") + text("title") +
           QStringLiteral("\n\n--- controls ---\n") + elements.join(QLatin1Char('\n')) + cap +
           QStringLiteral("\n\n--- page text ---\n") + text("text");
}

void settle(BrowserPane &pane, double seconds, bool full, const BrowserMCP::Done &done,
            std::function<QString(const QString &)> reply)
{
    QPointer<BrowserPane> p(&pane);
    // delay is the replaceable hook from the header. The pane is checked again after it because
    // the window may close during the wait.
    delay(seconds, [p, full, done, reply = std::move(reply)] {
        if (!p) {
            done(answer(kNoWindow, true));
            return;
        }
        // whenLoaded may call back at once or many seconds later, so the pane is checked once more
        // inside.
        whenLoaded(*p, [p, full, done, reply] {
            if (!p) {
                done(answer(kNoWindow, true));
                return;
            }
            // An empty reply function means the page text is answered as it is.
            readNow(*p, full, [done, reply](const QString &page) { done(answer(reply ? reply(page) : page)); });
        });
    });
}

void whenLoaded(BrowserPane &pane, std::function<void()> then)
{
    BrowserTab *tab = pane.activeTab();
    // With no active tab or no load in progress, then runs synchronously, before whenLoaded
    // returns.
    if (!tab || !tab->loading) {
        then();
        return;
    }
    // Whichever comes first, once: the load ends, the tab is closed, or the
    // bound passes.
    auto pending = std::make_shared<std::function<void()>>(std::move(then));
    // then lives in shared storage so all three triggers below share one copy. finish runs it at
    // most once.
    auto finish = [pending] {
        if (!*pending)
            return;
        // Moving it out and nulling it before the call means a trigger that fires during run finds
        // nothing left to do.
        const std::function<void()> run = std::move(*pending);
        *pending = nullptr;
        run();
    };
    // The watcher is parented to the view, so closing the tab destroys it. Connections that use it
    // as context are dropped once it is gone.
    QPointer<QObject> watcher = new QObject(tab->web());
    // A load ending schedules the watcher's deletion and answers; the destroyed hook that follows
    // then finds then already taken.
    QObject::connect(tab->web(), &QWebEngineView::loadFinished, watcher, [watcher, finish] {
        watcher->deleteLater();
        finish();
    });
    // Gone with its view: answered from the tab shown once the closing is done.
    QObject::connect(watcher, &QObject::destroyed, [finish] { Dispatch::onMain(finish); });
    // Real milliseconds, not routed through delay: the default 20.0 gives 20000 ms.
    QTimer::singleShot(int(loadWaitSeconds * 1000.0), watcher, [watcher, finish] {
        watcher->deleteLater();
        finish();
    });
}

void open(QObject &obj, const QJsonObject &args, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    const std::optional<QString> text = stringArg(args, "url");
    const QUrl url = text ? addressFrom(*text) : QUrl();
    // A missing url, a non-string url and an unparseable url all give the same error.
    if (!text || !url.isValid()) {
        done(answer(QStringLiteral("A valid url is required."), true));
        return;
    }
    if (!hostAllowed(hostOf(url))) {
        done(answer(hostOrThatHost(url) +
                        QStringLiteral(" is outside the allowed list. Velto only opens Indian government and Hallix "
                                       "sites."),
                    true));
        return;
    }
    // Cleared before the load starts, so a failure recorded by an earlier navigation is not
    // reported for this one.
    forgetFailure(*pane);
    pane->load(url);
    // The address named is the one asked for, not where the page ended up.
    const QString opened = QStringLiteral("Opened ") + url.toString(QUrl::FullyEncoded) + QStringLiteral("\n\n");
    // A fixed 2.2 s settle with a brief snapshot. unlessLoadFailed then replaces the reply with a
    // failure, or puts an HTTP status line in front of it.
    settle(*pane, 2.2, false, unlessLoadFailed(*pane, done), [opened](const QString &page) { return opened + page; });
}

void read(QObject &obj, const QJsonObject &, const BrowserMCP::Done &done)
{
    // No arguments are read. The full snapshot is answered at once, with no settle delay and no
    // load wait.
    if (BrowserPane *pane = paneOf(obj, done))
        readNow(*pane, true, [done](const QString &page) { done(answer(page)); });
}

void find(QObject &obj, const QJsonObject &args, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    // The controls are numbered exactly as a snapshot numbers them (the same
    // list, the same visibility rule), so a ref from a find and one from a
    // read name the same control. A secret value is never matched or shown,
    // wherever the page copies it.
    static const QString script = QStringLiteral(
        "(function(){%1\n"
        "var q=(%2).toLowerCase();"
        "var counted=controls(),refs=numberControls(counted,%3),out=[];"
        "for(var i=0;i<counted.length&&out.length<40;i++){var e=counted[i];"
        "var value=(!secret(e)&&typeof e.value==='string')?e.value:'';"
        "var inner=typeof e.innerText==='string'?e.innerText:'';"
        "var hay=red([attr(e,'aria-label'),attr(e,'title'),attr(e,'placeholder'),inner,value].join(' ')).toLowerCase();"
        "if(hay.indexOf(q)<0)continue;"
        "var l=red((inner||value||attr(e,'aria-label')).trim()).replace(/\\s+/g,' ');"
        "out.push(refs[i]+' '+e.tagName.toLowerCase()+' \"'+cut(l,80)+'\"');}"
        "return JSON.stringify({found:out.length?out.join('\\n'):'no match',refs:V.read});})()");
    // With no text the query is empty, which indexOf finds in every control, so the first 40
    // controls are listed.
    const QString text = stringArg(args, "text").value_or(QString()).toLower();
    // The script returns at most 40 matches, each as its ref, tag name and a label of up to 80
    // characters, or "no match".
    pane->evalNumbering(
        [text](int first) { return script.arg(pageHelpersJS(), jsQuote(text), QString::number(first)); },
        [done](const QString &out) {
            // When the output is not JSON with a string found field, the raw output is answered
            // instead.
            const QJsonValue found = QJsonDocument::fromJson(out.toUtf8()).object().value(QStringLiteral("found"));
            done(answer(found.isString() ? found.toString() : out));
        });
}

void back(QObject &obj, const QJsonObject &, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    forgetFailure(*pane);
    pane->web()->back();
    // Back settles for 1.6 s; the result then goes through the same load-failure check as open.
    settle(*pane, 1.6, false, unlessLoadFailed(*pane, done));
}

void reload(QObject &obj, const QJsonObject &, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    forgetFailure(*pane);
    pane->web()->reload();
    // Reload settles for 2.0 s with a brief snapshot.
    settle(*pane, 2.0, false, unlessLoadFailed(*pane, done));
}

void wait(QObject &obj, const QJsonObject &args, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    // Defaults to 2.0 and is clamped to 0.5–15.0, so 30 waits 15. Unlike open, back and reload,
    // this snapshot is full.
    const double seconds = std::clamp(numberArg(args, "seconds").value_or(2.0), 0.5, 15.0);
    settle(*pane, seconds, true, unlessLoadFailed(*pane, done));
}

void screenshot(QObject &obj, const QJsonObject &, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    // The engine's picture never shows a secret field: where each one is on
    // the page is read first, and those places are painted over in the copy
    // the engine gets. The CA's own view is left as it is. When the places
    // cannot be read, no picture goes out.
    static const QString where = QStringLiteral(
        "(function(){%1\n"
        "var ins=document.querySelectorAll('input,textarea'),rects=[];"
        "for(var i=0;i<ins.length;i++){if(!secret(ins[i]))continue;var r=ins[i].getBoundingClientRect();"
        "if(r.width>0&&r.height>0)rects.push([r.left,r.top,r.width,r.height]);}"
        "return JSON.stringify({w:window.innerWidth,h:window.innerHeight,rects:rects});})()");
    QPointer<BrowserPane> p(pane);
    pane->evalJS(where.arg(pageHelpersJS()), [p, done](const QString &out) {
        if (!p) {
            done(answer(kNoWindow, true));
            return;
        }
        // Output that does not parse gives an empty object, whose w and h read as 0 and fail the
        // check below.
        const QJsonObject at = QJsonDocument::fromJson(out.toUtf8()).object();
        // The picture is a copy from the view, so the painting below never changes what is on
        // screen.
        QImage image = p->web()->snapshot();
        const double w = at.value(QStringLiteral("w")).toDouble();
        const double h = at.value(QStringLiteral("h")).toDouble();
        QByteArray png;
        QBuffer buffer(&png);
        if (!at.value(QStringLiteral("rects")).isArray() || w <= 0 || h <= 0 || image.isNull()) {
            done(answer(QStringLiteral("Screenshot failed."), true));
            return;
        }
        // The scale runs from CSS pixels to image pixels: an 800-wide viewport in a 1600-wide
        // image gives sx 2.
        const double sx = image.width() / w, sy = image.height() / h;
        {
            // The painter is scoped so it has finished with the image before the image is saved.
            QPainter painter(&image);
            for (const QJsonValue &r : at.value(QStringLiteral("rects")).toArray()) {
                const QJsonArray a = r.toArray();
                const QRectF css(a.at(0).toDouble(), a.at(1).toDouble(), a.at(2).toDouble(), a.at(3).toDouble());
                const QRectF px(css.x() * sx, css.y() * sy, css.width() * sx, css.height() * sy);
                // Each rectangle grows by 2 px on every side and is rounded outward, so edge
                // pixels left by the scaling are covered too.
                painter.fillRect(px.adjusted(-2, -2, 2, 2).toAlignedRect(), QColor(0x55, 0x55, 0x55));
            }
        }
        // An empty PNG counts as a failure, just like a buffer that will not open or a save that
        // fails.
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty()) {
            done(answer(QStringLiteral("Screenshot failed."), true));
            return;
        }
        done(BrowserMCP::image(png));
    });
}

void scroll(QObject &obj, const QJsonObject &args, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    QString movement;
    // A numeric y takes precedence over to and is written into the script through decimal, for
    // example "window.scrollTo(0,300.0);".
    if (const std::optional<double> y = numberArg(args, "y")) {
        movement = QStringLiteral("window.scrollTo(0,") + decimal(*y) + QStringLiteral(");");
    } else {
        // An absent or unknown to scrolls one screen down, less 120 px of overlap. "previous"
        // scrolls the same distance up.
        const QString to = stringArg(args, "to").value_or(QString());
        if (to == QLatin1String("top"))
            movement = QStringLiteral("window.scrollTo(0,0);");
        else if (to == QLatin1String("bottom"))
            movement = QStringLiteral("window.scrollTo(0,document.body.scrollHeight);");
        else if (to == QLatin1String("previous"))
            movement = QStringLiteral("window.scrollBy(0,-(window.innerHeight-120));");
        else
            movement = QStringLiteral("window.scrollBy(0,window.innerHeight-120);");
    }
    const QString script = QStringLiteral("(function(){") + movement +
                           QStringLiteral("return JSON.stringify({y:Math.round(window.scrollY),h:Math.round(document."
                                          "body.scrollHeight),view:Math.round(window.innerHeight)});})()");
    QPointer<BrowserPane> p(pane);
    pane->evalJS(script, [p, done](const QString &position) {
        // Text starting with "ERROR:" is reported as a scroll failure before the pane is even
        // checked.
        if (position.startsWith(QLatin1String("ERROR:"))) {
            done(answer(QStringLiteral("Could not scroll: ") + position, true));
            return;
        }
        if (!p) {
            done(answer(kNoWindow, true));
            return;
        }
        // The position JSON goes before the page text. This settle uses done directly, so no
        // load-failure check applies.
        settle(*p, 0.5, true, done, [position](const QString &page) {
            return QStringLiteral("Scrolled. ") + position + QStringLiteral("\n\n") + page;
        });
    });
}

void tabs(QObject &obj, const QJsonObject &, const BrowserMCP::Done &done)
{
    // Answers the tab list at once, with no settle.
    if (BrowserPane *pane = paneOf(obj, done))
        done(answer(pane->tabList()));
}

void tabNew(QObject &obj, const QJsonObject &args, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    QUrl address;
    // An empty or invalid url opens a blank tab instead of failing, unlike open.
    if (const std::optional<QString> text = stringArg(args, "url"); text && !text->isEmpty()) {
        const QUrl url = addressFrom(*text);
        if (url.isValid())
            address = url;
    }
    // Only a non-empty address is checked against the allowed hosts.
    if (!address.isEmpty() && !hostAllowed(hostOf(address))) {
        done(answer(hostOrThatHost(address) + QStringLiteral(" is outside the allowed list."), true));
        return;
    }
    const int index = pane->newTab(address, true);
    const QString opened = QStringLiteral("Opened tab %1\n\n").arg(index);
    // A blank tab settles for 0.4 s and an addressed one for 2.2 s. The answer names the new tab's
    // index.
    settle(*pane, address.isEmpty() ? 0.4 : 2.2, false, done, [opened](const QString &page) { return opened + page; });
}

void tabSelect(QObject &obj, const QJsonObject &args, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    // A missing or non-whole index becomes -1, which the range check reports as "No tab -1." along
    // with the current list.
    const int index = intArg(args, "index").value_or(-1);
    if (index < 0 || index >= pane->tabs().size()) {
        done(answer(QStringLiteral("No tab %1.\n\n").arg(index) + pane->tabList(), true));
        return;
    }
    pane->select(index);
    // Switching tabs starts no load of its own, so only a short 0.4 s settle runs.
    settle(*pane, 0.4, false, done);
}

void tabClose(QObject &obj, const QJsonObject &args, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    const int index = intArg(args, "index").value_or(-1);
    if (index < 0 || index >= pane->tabs().size()) {
        done(answer(QStringLiteral("No tab %1.").arg(index), true));
        return;
    }
    // Closing answers at once with the list as it stands after the close, with no page read.
    pane->closeTab(index);
    done(answer(QStringLiteral("Closed tab %1.\n\n").arg(index) + pane->tabList()));
}

} // namespace PageTools
