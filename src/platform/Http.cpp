#include "platform/Http.h"
#include "platform/Dispatch.h"

#include <atomic>
#include <QIODevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <cstring>
#include <memory>

namespace Http {

QByteArray Response::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

struct StopAccess {
    static void setEnd(Stop &stop, std::function<void()> end) { stop.end_ = std::move(end); }
};

void Stop::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    // Taken out first: ending the request clears it.
    const std::function<void()> end = std::exchange(end_, nullptr);
    if (end)
        end();
}

namespace {

QNetworkAccessManager *nam = nullptr;

// The manager goes while the application still exists: its HTTP thread, when
// it ends, closes its TLS connections, and that needs the application (gone
// by the time the application's children are deleted).
void endManager()
{
    delete nam;
    nam = nullptr;
}

QNetworkAccessManager &manager()
{
    // Lives on the GUI thread for the life of the application.
    if (!nam) {
        nam = new QNetworkAccessManager;
        nam->setAutoDeleteReplies(false);
        qAddPostRoutine(endManager);
    }
    return *nam;
}

// The body of a request that must reach the server at most once. Qt's HTTP
// layer sends a request again by itself when its connection closes before a
// reply, rewinding the body first; this body cannot be rewound, so such a
// loss ends the request with an error instead of a second write.
class OnceBody : public QIODevice {
public:
    explicit OnceBody(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return data_.size(); }
    bool reset() override { return false; }
    bool seek(qint64 pos) override { return pos == this->pos() && QIODevice::seek(pos); }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, data_.size() - pos());
        if (n <= 0)
            return 0;
        memcpy(out, data_.constData() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray data_;
};

// GET and HEAD without a body change nothing at the server and may be tried
// again; every other request is sent once.
bool sentOnce(const Request &req)
{
    return !req.body.isEmpty() || (req.method != "GET" && req.method != "HEAD");
}

QString hostText(const QUrl &url)
{
    if (url.host().isEmpty())
        return QStringLiteral("the server");
    return url.port() < 0 ? url.host() : url.host() + QLatin1Char(':') + QString::number(url.port());
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const int defaultPort = a.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
           && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(defaultPort) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Qt's error codes below 200 (connection and proxy) and a protocol failure
// mean the transfer itself failed; most of the others stand for HTTP
// statuses of a whole answer.
bool transportError(QNetworkReply::NetworkError e)
{
    const int code = int(e);
    return (code >= 1 && code <= 199) || e == QNetworkReply::ProtocolFailure;
}

// Moves what the reply holds into body, at most max + 1 bytes in all,
// straight into the body's own storage (no read buffer of the bound's size in
// between). The storage is the stated length when there is one, else it
// grows by doubling, never past max + 1: an answer holds no more than its
// bound. False when the answer is past max.
bool takeAvailable(QNetworkReply &reply, QByteArray &body, qint64 max)
{
    if (body.capacity() == 0) {
        const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > 0)
            body.reserve(qsizetype(std::min(max + 1, length.toLongLong())));
    }
    for (;;) {
        const qint64 available = reply.bytesAvailable();
        if (available <= 0)
            return body.size() <= max;
        const qint64 at = body.size();
        const qint64 take = std::min(available, max + 1 - at);
        if (take <= 0)
            return false;
        if (body.capacity() < at + take)
            body.reserve(qsizetype(std::min(max + 1, std::max<qint64>(at + take, 2 * qint64(body.capacity())))));
        body.resize(qsizetype(at + take));
        const qint64 n = reply.read(body.data() + at, take);
        body.resize(qsizetype(at + std::max<qint64>(0, n)));
        if (n <= 0)
            return body.size() <= max;
        if (body.size() > max)
            return false;
    }
}

// What one request has seen so far.
struct State {
    QByteArray body;
    Failure failure = Failure::None;
    QUrl refusedRedirect;
    bool sent = false;
    bool finished = false;
    // The request fell silent past its idle limit (not its whole deadline).
    bool idle = false;
    // The whole deadline in force, in unscaled seconds.
    double deadlineSeconds = 0;
};

void sendOnMain(const Request &req, Done done)
{
    if (req.stop && req.stop->stopped()) {
        // Stopped before it was sent: nothing leaves, and the caller hears on
        // the next turn, as of any answer.
        Response r;
        r.failure = Failure::Stopped;
        r.error = stoppedText();
        Dispatch::onMain([r, done = std::move(done)] { done(r); });
        return;
    }
    QNetworkRequest nr(req.url);
    for (const auto &h : req.headers)
        nr.setRawHeader(h.first, h.second);
    const bool once = sentOnce(req);
    const bool credential = carriesCredential(req);
    // A redirect would send a write a second time, to another address: the
    // caller gets the redirect's status instead. A read's redirect is looked
    // at before it is followed.
    nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                    once ? QNetworkRequest::ManualRedirectPolicy : QNetworkRequest::UserVerifiedRedirectPolicy);

    QIODevice *body = nullptr;
    if (once) {
        body = new OnceBody(req.body);
        nr.setHeader(QNetworkRequest::ContentLengthHeader, req.body.size());
    }
    QNetworkReply *reply = manager().sendCustomRequest(nr, req.method, body);
    if (body)
        body->setParent(reply);
    // The transport reads from the connection only as fast as the answer is
    // taken below, so a long answer never piles up in memory.
    reply->setReadBufferSize(256 * 1024);

    const qint64 max = req.maxBody > 0 ? req.maxBody : kDefaultMaxBody;
    auto state = std::make_shared<State>();
    const auto fail = [reply, state](Failure f) {
        if (state->failure != Failure::None || state->finished)
            return;
        state->failure = f;
        reply->abort();
    };

    // The whole answer has a deadline; a long one (minRate) gets one sized
    // for its length, at first for the most it may be.
    QElapsedTimer clock;
    clock.start();
    const double minRate = req.minRate > 0 ? req.minRate : 0;
    const auto sizedDeadline = [timeout = req.timeout, minRate](qint64 length) {
        return minRate > 0 ? timeout + double(length) / minRate : timeout;
    };
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [fail] { fail(Failure::TimedOut); });
    const auto armDeadline = [deadline, state, clock](double seconds) {
        state->deadlineSeconds = seconds;
        deadline->start(int(std::max<qint64>(1, Dispatch::scaledMs(seconds) - clock.elapsed())));
    };
    armDeadline(sizedDeadline(max));
    // The idle limit: restarted by every byte that moves.
    const double idleSeconds = req.idleTimeout > 0 ? req.idleTimeout : kDefaultIdleTimeout;
    QTimer *idle = nullptr;
    if (idleSeconds < sizedDeadline(0)) {
        idle = new QTimer(reply);
        idle->setSingleShot(true);
        QObject::connect(idle, &QTimer::timeout, reply, [state, fail] {
            if (state->failure != Failure::None || state->finished)
                return;
            state->idle = true;
            fail(Failure::TimedOut);
        });
        idle->start(std::max(1, Dispatch::scaledMs(idleSeconds)));
    }
    const auto moved = [idle] {
        if (idle)
            idle->start();
    };

    QObject::connect(reply, &QNetworkReply::requestSent, reply, [state, moved] {
        state->sent = true;
        moved();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [state, moved](qint64 sentBytes, qint64) {
        if (sentBytes > 0) {
            state->sent = true;
            moved();
        }
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state, max, fail, moved, minRate,
                                                                     sizedDeadline, armDeadline] {
        state->sent = true;
        moved();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A redirect's own length says nothing of the answer's.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool redirect = status >= 300 && status <= 399;
        if (minRate > 0 && !redirect && length.isValid() && length.toLongLong() >= 0 && length.toLongLong() <= max)
            armDeadline(sizedDeadline(length.toLongLong()));
        // Aborting from inside this signal upsets Qt's reply; a moment later
        // is as good, as the read bound holds meanwhile.
        if (length.isValid() && length.toLongLong() > max && state->failure == Failure::None) {
            state->failure = Failure::TooLarge;
            QTimer::singleShot(0, reply, [reply, state] {
                if (!state->finished)
                    reply->abort();
            });
        }
    });
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, state, max, fail, moved, progress = req.progress] {
        state->sent = true;
        moved();
        if (state->failure != Failure::None)
            return;
        if (!takeAvailable(*reply, state->body, max)) {
            state->body = QByteArray();
            fail(Failure::TooLarge);
            return;
        }
        if (progress) {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            progress(state->body.size(), length.isValid() ? length.toLongLong() : -1);
        }
    });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, state, fail, credential, from = req.url](const QUrl &url) {
        const QUrl to = reply->url().resolved(url);
        const bool downgrade = from.scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https");
        if (downgrade || (credential && !sameOrigin(from, to))) {
            state->refusedRedirect = to;
            fail(Failure::Redirected);
            return;
        }
        emit reply->redirectAllowed();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, once, credential, max, url = req.url,
                                                              idleSeconds, stop = req.stop, done = std::move(done)] {
        state->finished = true;
        if (stop)
            StopAccess::setEnd(*stop, nullptr);
        Response r;
        r.sent = state->sent;
        r.failure = state->failure;
        const auto error = reply->error();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (r.failure == Failure::None && status > 0 && transportError(error)) {
            // An answer cut short is no answer: never read as a whole one.
            r.failure = Failure::Lost;
            r.sent = true;
        }
        if (r.failure == Failure::None && status >= 300 && status <= 399 && credential) {
            const QByteArray location = reply->rawHeader("Location");
            const QUrl to = url.resolved(QUrl::fromEncoded(location));
            if (!location.isEmpty() && !sameOrigin(url, to)) {
                r.failure = Failure::Redirected;
                state->refusedRedirect = to;
            }
        }
        if (r.failure == Failure::None && status > 0 && !takeAvailable(*reply, state->body, max)) {
            state->body = QByteArray();
            r.failure = Failure::TooLarge;
        }
        if (r.failure == Failure::None && status > 0) {
            r.status = status;
            for (const auto &p : reply->rawHeaderPairs())
                r.headers.append(p);
            r.body = std::move(state->body);
            reply->deleteLater();
            done(r);
            return;
        }
        switch (r.failure) {
        case Failure::TooLarge:
            r.error = tooLargeText(max);
            break;
        case Failure::TimedOut:
            r.error = state->idle ? idleText(url, idleSeconds) : timedOutText(url, state->deadlineSeconds);
            break;
        case Failure::Redirected:
            r.error = redirectedText(url, state->refusedRedirect);
            break;
        case Failure::Lost:
            r.error = QStringLiteral("the connection closed before the whole answer arrived");
            break;
        case Failure::Stopped:
            r.error = stoppedText();
            break;
        case Failure::None:
        case Failure::NotSent:
            if (once && (error == QNetworkReply::RemoteHostClosedError || error == QNetworkReply::ContentReSendError)) {
                // The connection was there and closed: the write may have been read.
                r.sent = true;
                r.error = QStringLiteral("the connection closed before a reply");
            } else {
                r.error = reply->errorString();
            }
            r.failure = r.sent ? Failure::Lost : Failure::NotSent;
            break;
        }
        reply->deleteLater();
        done(r);
    });
    if (req.stop) {
        QPointer<QNetworkReply> running(reply);
        StopAccess::setEnd(*req.stop, [running, fail] {
            if (running)
                fail(Failure::Stopped);
        });
    }
}

} // namespace

bool carriesCredential(const Request &req)
{
    if (req.credential || !req.url.userInfo().isEmpty())
        return true;
    for (const auto &h : req.headers) {
        const QByteArray name = h.first.toLower();
        if (name == "authorization" || name == "proxy-authorization" || name == "cookie" || name.contains("token")
            || name.contains("secret") || name.contains("password") || name.contains("key") || name.contains("auth"))
            return true;
    }
    return false;
}

QString sizeText(qint64 bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QString::number(bytes / 1024) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

QString tooLargeText(qint64 maxBody)
{
    return QStringLiteral("the answer was larger than %1, the most Velto takes from it; it was cut off")
        .arg(sizeText(maxBody > 0 ? maxBody : kDefaultMaxBody));
}

QString timedOutText(const QUrl &url, double seconds)
{
    return QStringLiteral("%1 did not finish answering in time (%2 s)").arg(hostText(url), QString::number(seconds));
}

QString idleText(const QUrl &url, double seconds)
{
    return QStringLiteral("%1 stopped answering: nothing came for %2 s").arg(hostText(url), QString::number(seconds));
}

QString failureText(const QString &who, const Response &r)
{
    const QString error = r.error.endsWith(QLatin1Char('.')) ? r.error.chopped(1) : r.error;
    switch (r.failure) {
    case Failure::None:
    case Failure::NotSent:
        return QStringLiteral("Could not reach ") + who + QStringLiteral(": ") + error + QLatin1Char('.');
    case Failure::Lost:
        return QStringLiteral("The connection to ") + who +
               QStringLiteral(" failed before its whole answer arrived: ") + error + QLatin1Char('.');
    case Failure::TooLarge:
        return QStringLiteral("The answer from ") + who + QStringLiteral(" was cut off: ") + error + QLatin1Char('.');
    case Failure::TimedOut:
    case Failure::Redirected:
    case Failure::Stopped:
        break;
    }
    // Its error names the host already; a caller that names the host too
    // is not told it twice.
    if (error.startsWith(who + QLatin1Char(' ')) || error.startsWith(who + QLatin1Char(':')))
        return error + QLatin1Char('.');
    return who + QStringLiteral(": ") + error + QLatin1Char('.');
}

QString stoppedText()
{
    return QStringLiteral("the request was stopped before its answer came");
}

QString redirectedText(const QUrl &from, const QUrl &to)
{
    return QStringLiteral("%1 sent the request on to %2; Velto does not send it there")
        .arg(hostText(from), hostText(to));
}

void Hooks::defaultSend(const Request &req, Done done)
{
    if (Dispatch::isMainThread())
        sendOnMain(req, std::move(done));
    else
        Dispatch::onMain([req, done = std::move(done)]() mutable { sendOnMain(req, std::move(done)); });
}

void request(const Request &req, Done done)
{
    // Whatever the transport does, the caller hears once, on the main thread.
    struct Once {
        std::atomic<bool> used{false};
        Done done;
    };
    auto once = std::make_shared<Once>();
    once->done = std::move(done);
    Hooks::send(req, [once](const Response &r) {
        if (once->used.exchange(true))
            return;
        if (Dispatch::isMainThread())
            once->done(r);
        else
            Dispatch::onMain([once, r] { once->done(r); });
    });
}

} // namespace Http
