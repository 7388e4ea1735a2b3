#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

// One request function for every HTTP call of the program.
namespace Http {

using Header = QPair<QByteArray, QByteArray>;

// The most of an answer a request holds unless it says otherwise.
inline constexpr qint64 kDefaultMaxBody = 64LL * 1024 * 1024;
// Seconds a request may go without a byte moving unless it says otherwise.
inline constexpr double kDefaultIdleTimeout = 30;

// Lets a caller end its request before the answer is in (the CA cancelled a
// download, say): the request ends with Failure::Stopped, nothing of the
// answer is kept, and its done is still called once. Main thread.
class Stop {
public:
    void stop();
    bool stopped() const { return stopped_; }

private:
    friend struct StopAccess;
    bool stopped_ = false;
    std::function<void()> end_; // set by the transport while the request runs
};

struct Request {
    QByteArray method = "GET";
    QUrl url;
    QList<Header> headers;
    QByteArray body;
    // Two limits end a request that takes too long (both scaled by
    // Dispatch::timeScale): the whole answer's deadline, from sending to its
    // last byte, and the idle limit, a stretch with no byte moving either way.
    // Seconds the whole answer may take; see minRate for long answers.
    double timeout = 120;
    // Seconds without a byte sent or received: a stalled connection ends
    // here, before a long deadline. A limit not shorter than the deadline
    // adds nothing (the deadline comes first); 0 or less takes the default.
    double idleTimeout = kDefaultIdleTimeout;
    // For answers whose time grows with their length (a package download):
    // the bytes a second the answer must keep up on average. With it the
    // whole deadline is timeout + length / minRate, the length being the
    // stated one, else maxBody until a length is known. 0: timeout alone.
    double minRate = 0;
    // Called on the main thread as the answer arrives: the bytes so far and
    // the stated length (-1 when the answer states none).
    std::function<void(qint64 received, qint64 total)> progress;
    // Bytes of answer body the caller will hold, counted as the answer
    // arrives; an answer that grows past it is cut off and the request ends
    // with an error and no answer. 0 or less takes kDefaultMaxBody.
    qint64 maxBody = kDefaultMaxBody;
    // The caller's way to end the request early; none: it runs to its end.
    std::shared_ptr<Stop> stop;
    // The request carries a secret the headers do not show (a token in the
    // body, say). Authorization, cookie and token-like headers and a user
    // in the address count without it.
    bool credential = false;
};

// Why a request has no answer.
enum class Failure {
    None,
    NotSent,    // it never left: no connection, a bad address
    Lost,       // the connection failed once the request had left
    TooLarge,   // the answer grew past the request's bound
    TimedOut,   // the answer did not finish within the request's time, or fell silent
    Redirected, // sent on to another address with a credential; not followed
    Stopped,    // its caller stopped it
};

struct Response {
    int status = 0;            // 0 when no HTTP answer arrived
    QList<Header> headers;
    QByteArray body;
    QString error;             // transport error text; empty when an answer arrived
    Failure failure = Failure::None;
    // The request left this computer, in whole or in part.
    bool sent = false;
    bool answered() const { return status > 0; }
    // A write that failed this way may still have reached the service and
    // been carried out there.
    bool mayHaveArrived() const
    {
        return !error.isEmpty() && sent && failure != Failure::NotSent && failure != Failure::Redirected;
    }
    QByteArray header(const QByteArray &name) const;
};

using Done = std::function<void(const Response &)>;

// Sends the request; `done` is called exactly once, on the main thread.
// A request with a body, or with a method other than GET and HEAD, reaches
// the server at most once: it is never sent again by the transport, nor
// after a redirect (the caller gets the redirect's status). When its
// connection closes before a reply the error is "the connection closed
// before a reply", and the caller cannot know whether the server acted.
// A request carrying a credential never follows a redirect to another
// scheme, host or port: it ends with an error naming that host.
void request(const Request &req, Done done);

// True when the request carries a credential (see Request::credential).
bool carriesCredential(const Request &req);

// "64 MB", "512 KB", "1000 bytes": a size as the error texts give it.
QString sizeText(qint64 bytes);

// The error texts of the transport, for callers that frame them.
QString tooLargeText(qint64 maxBody);
QString timedOutText(const QUrl &url, double seconds);
QString idleText(const QUrl &url, double seconds);
QString redirectedText(const QUrl &from, const QUrl &to);
QString stoppedText();

// The one sentence for a request that got no answer, naming whom it asked
// ("Tally", "Zoho Books", a host): "Could not reach <who>: <error>.", "The
// connection to <who> failed before its whole answer arrived: <error>.",
// "The answer from <who> was cut off: <error>.", else "<who>: <error>."
// (a time-out or a refused redirect, whose error names the host; "<error>."
// alone when <who> is that host). Callers add their own advice after it.
QString failureText(const QString &who, const Response &r);

// The transport. Tests point it at a fake or answer in-process.
struct Hooks {
    static void defaultSend(const Request &req, Done done);
    static inline std::function<void(const Request &, Done)> send = &Hooks::defaultSend;
};

} // namespace Http
