#include "toolserver/McpListener.h"
#include "toolserver/McpHttp.h"
#include "platform/Dispatch.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QMutex>
#include <QTcpServer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

struct McpListener::Shared {
    QByteArray authorization;
    Handler handler;
    std::vector<QObject *> hosts;
    std::atomic<size_t> next{0};
    QTcpServer *acceptor = nullptr; // lives on the first I/O thread
    // What all connections together hold (McpHttp::kMaxConnections and
    // McpHttp::kBodyBytesInFlight bound them).
    std::atomic<int> open{0};
    std::atomic<qint64> bodyBytes{0};

    bool reserveBody(qint64 bytes)
    {
        qint64 held = bodyBytes.load();
        do {
            if (held + bytes > McpHttp::kBodyBytesInFlight)
                return false;
        } while (!bodyBytes.compare_exchange_weak(held, held + bytes));
        return true;
    }
};

namespace {

class Connection;

// Lets a reply find its connection from any thread, once, and only while the
// connection still exists.
struct ReplyGate {
    QMutex mutex;
    Connection *connection = nullptr;
    bool used = false;
    bool callerGone = false;         // closed by the peer before the reply
    std::function<void()> whenGone;  // run once if it is
};

// One accepted connection: one request in, one reply out, then closed. It
// works on the socket itself rather than through QTcpSocket so that a peer
// which stops sending once its request is whole still gets its reply.
class Connection : public QObject {
public:
    Connection(qintptr fd, std::shared_ptr<McpListener::Shared> shared, QObject *host)
        : QObject(host), shared_(std::move(shared)), gate_(std::make_shared<ReplyGate>()), fd_(int(fd))
    {
        gate_->connection = this;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        readable_ = new QSocketNotifier(qintptr(fd_), QSocketNotifier::Read, this);
        connect(readable_, &QSocketNotifier::activated, this, [this] { onReadable(); });
        // The whole request must arrive within the request time of the
        // accept: a peer that trickles a byte now and then is not given more.
        deadline_.setSingleShot(true);
        deadline_.setInterval(Dispatch::scaledMs(McpHttp::kRequestSeconds));
        connect(&deadline_, &QTimer::timeout, this, [this] { cancel(); });
        deadline_.start();
    }

    ~Connection() override
    {
        {
            QMutexLocker lock(&gate_->mutex);
            gate_->connection = nullptr;
        }
        close();
        shared_->bodyBytes -= reservedBody_;
        --shared_->open;
    }

    void send(const QByteArray &status, const McpHttp::Body &body)
    {
        if (sent_ || fd_ < 0)
            return;
        sent_ = true;
        if (watching_) {
            watching_ = false;
            readable_->setEnabled(false);
        }
        out_ = McpHttp::reply(status, body);
        // A long reply (the tool list) goes out in one send rather than in
        // pieces, each waiting for the socket to drain.
        if (out_.size() > 16 * 1024) {
            const int room = int(std::min<qsizetype>(out_.size(), 4 * 1024 * 1024));
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        }
        flush();
    }

    static McpHttp::WhenGone whenGoneFor(std::shared_ptr<ReplyGate> gate)
    {
        return [gate = std::move(gate)](std::function<void()> fn) {
            QMutexLocker lock(&gate->mutex);
            if (!gate->callerGone) {
                if (!gate->used)
                    gate->whenGone = std::move(fn);
                return;
            }
            lock.unlock();
            fn();
        };
    }

    static McpListener::Reply replyFor(std::shared_ptr<ReplyGate> gate)
    {
        return [gate = std::move(gate)](const McpHttp::Body &body) {
            const QByteArray status = !body.status().isEmpty() ? body.status()
                                      : body.isEmpty()         ? QByteArrayLiteral("202 Accepted")
                                                               : QByteArrayLiteral("200 OK");
            QMutexLocker lock(&gate->mutex);
            if (gate->used)
                return;
            gate->used = true;
            gate->whenGone = nullptr;
            Connection *c = gate->connection;
            if (!c)
                return;
            if (c->thread() == QThread::currentThread()) {
                // Only this thread could delete it, so it outlives the lock.
                lock.unlock();
                c->send(status, body);
                return;
            }
            // Posted while the connection is certainly alive; Qt drops the
            // call if the connection goes before it runs.
            QMetaObject::invokeMethod(c, [c, status, body] { c->send(status, body); }, Qt::QueuedConnection);
        };
    }

private:
    void close()
    {
        if (fd_ < 0)
            return;
        // Unregistered before the descriptor goes; deleted with the connection.
        readable_->setEnabled(false);
        if (writable_)
            writable_->setEnabled(false);
        ::close(fd_);
        fd_ = -1;
    }

    // Ends the exchange without (further) reply.
    void cancel()
    {
        deadline_.stop();
        close();
        deleteLater();
    }

    // The request is being answered: the only thing still read is whether
    // the peer closes its end, which means it stopped waiting (an abort or
    // its own time-out). Whatever else it sends is taken and left.
    void watchForClose()
    {
        if (sent_ || fd_ < 0)
            return;
        watching_ = true;
        readable_->setEnabled(true);
    }

    void onWatchedReadable()
    {
        char sink[16 * 1024];
        for (;;) {
            const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
            if (n > 0) {
                // A peer that goes on sending is not waiting for a reply.
                if ((ignored_ += n) > McpHttp::kHeaderCap)
                    break;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            break; // closed or broken
        }
        std::function<void()> gone;
        {
            QMutexLocker lock(&gate_->mutex);
            if (gate_->used) {
                // The reply is on its way; sending it finds the peer gone.
                readable_->setEnabled(false);
                return;
            }
            gate_->used = true;
            gate_->callerGone = true;
            gone = std::move(gate_->whenGone);
        }
        cancel();
        if (gone)
            gone();
    }

    void onReadable()
    {
        if (watching_) {
            onWatchedReadable();
            return;
        }
        char chunk[64 * 1024];
        // At most 1 MiB per wake-up, so one busy peer cannot hold the thread.
        for (int round = 0; round < 16 && !done_; ++round) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n <= 0) {
                // The peer finished (or the connection broke) before its
                // request was whole: no reply.
                cancel();
                return;
            }
            const McpHttp::RequestReader::State state = reader_.feed(QByteArrayView(chunk, n));
            switch (state) {
            case McpHttp::RequestReader::State::NeedMore:
                // The token is checked as soon as the headers are in: a
                // request without it is answered before its body is read.
                if (reader_.headersComplete() && !checked_ && !admit())
                    return;
                if (checked_ && !countChunks())
                    return;
                break;
            case McpHttp::RequestReader::State::TooLarge:
                cancel();
                return;
            case McpHttp::RequestReader::State::LengthRequired:
            case McpHttp::RequestReader::State::BadFraming:
                // Judged like any request first: a stranger learns nothing.
                if (!checked_ && !admit())
                    return;
                stopReading();
                send(state == McpHttp::RequestReader::State::LengthRequired ? "411 Length Required"
                                                                            : "400 Bad Request",
                     std::nullopt);
                return;
            case McpHttp::RequestReader::State::Complete:
                done_ = true;
                // One request per connection: nothing after it is read.
                readable_->setEnabled(false);
                deadline_.stop();
                if (!checked_ && !admit())
                    return;
                if (!countChunks())
                    return;
                answer(reader_.request());
                return;
            }
        }
    }

    // Judges a request from its headers alone. False when it has been
    // answered (preflight, bad token) or closed (no room for its body).
    bool admit()
    {
        checked_ = true;
        const McpHttp::Request &request = reader_.request();
        // A page elsewhere whose name resolves to this computer is no client.
        if (!McpHttp::originAllowed(request)) {
            stopReading();
            send("403 Forbidden", McpHttp::rpcError(-32600, QStringLiteral("Origin not allowed")));
            return false;
        }
        // A browser's preflight needs no token.
        if (request.requestLine.startsWith(QLatin1String("OPTIONS"))) {
            stopReading();
            send("204 No Content", std::nullopt);
            return false;
        }
        if (!McpHttp::authorized(request.authorization, shared_->authorization)) {
            stopReading();
            send("401 Unauthorized",
                 QJsonObject{{QStringLiteral("error"),
                              QJsonObject{{QStringLiteral("code"), -32001},
                                          {QStringLiteral("message"), QStringLiteral("bad token")}}}});
            return false;
        }
        if (!McpHttp::protocolVersionSupported(request)) {
            stopReading();
            send("400 Bad Request",
                 McpHttp::rpcError(-32600, QStringLiteral("Unsupported MCP-Protocol-Version: ") + request.protocolVersion));
            return false;
        }
        // A chunked body announces no length: it is counted as it arrives.
        if (!request.transferEncoding.isEmpty())
            return countChunks();
        const qint64 body = std::max<qint64>(0, request.contentLength);
        if (!shared_->reserveBody(body)) {
            cancel();
            return false;
        }
        reservedBody_ = body;
        return true;
    }

    // What a chunked body holds so far, read and decoded, counts against the
    // shared bound like an announced length: past it the connection is
    // closed. False when it was.
    bool countChunks()
    {
        const qint64 more = reader_.chunkedBytes() - reservedBody_;
        if (more <= 0)
            return true;
        if (!shared_->reserveBody(more)) {
            cancel();
            return false;
        }
        reservedBody_ += more;
        return true;
    }

    void stopReading()
    {
        done_ = true;
        readable_->setEnabled(false);
        deadline_.stop();
    }

    void answer(const McpHttp::Request &request)
    {
        if (McpHttp::asksForStream(request)) {
            send("405 Method Not Allowed", std::nullopt);
            return;
        }
        // Ending a session: the server keeps none, so there is nothing to end.
        if (request.requestLine.startsWith(QLatin1String("DELETE "))) {
            send("202 Accepted", std::nullopt);
            return;
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
        // A lone number or string is JSON too, only not a message.
        if (error.error != QJsonParseError::NoError && QJsonDocument::fromJson("[" + request.body + "]").array().size() != 1) {
            send("400 Bad Request", McpHttp::rpcError(-32700, QStringLiteral("Parse error: ") + error.errorString()));
            return;
        }
        if (!doc.isObject()) {
            send("400 Bad Request",
                 McpHttp::rpcError(-32600, doc.isArray() ? QStringLiteral("Invalid request: batches are not supported")
                                                         : QStringLiteral("Invalid request: not an object")));
            return;
        }
        shared_->handler(doc.object(), request.sessionId, replyFor(gate_), whenGoneFor(gate_));
        watchForClose();
    }

    void flush()
    {
        while (written_ < out_.size()) {
            const ssize_t n = ::send(fd_, out_.constData() + written_, size_t(out_.size() - written_), MSG_NOSIGNAL);
            if (n > 0) {
                written_ += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!writable_) {
                    writable_ = new QSocketNotifier(qintptr(fd_), QSocketNotifier::Write, this);
                    connect(writable_, &QSocketNotifier::activated, this, [this] { flush(); });
                }
                writable_->setEnabled(true);
                // A peer that never takes its reply does not hold the
                // connection: the reply must be taken within the request time.
                if (!deadline_.isActive())
                    deadline_.start();
                return;
            }
            break; // the peer is gone
        }
        // Take in what the peer sent past its request, so that closing does
        // not reset the connection before the peer has read the reply.
        char sink[16 * 1024];
        for (int round = 0; round < 64 && ::recv(fd_, sink, sizeof sink, 0) > 0; ++round) {
        }
        cancel();
    }

    std::shared_ptr<McpListener::Shared> shared_;
    std::shared_ptr<ReplyGate> gate_;
    int fd_ = -1;
    QSocketNotifier *readable_ = nullptr;
    QSocketNotifier *writable_ = nullptr;
    McpHttp::RequestReader reader_;
    QTimer deadline_;
    qint64 reservedBody_ = 0; // body bytes counted against the shared bound
    QByteArray out_;
    qsizetype written_ = 0;
    bool done_ = false;    // the request is whole, or no more of it is read
    bool checked_ = false; // the headers have been judged
    bool sent_ = false;
    bool watching_ = false; // waiting for the answer, looking out for the peer's close
    qint64 ignored_ = 0;    // bytes taken past the request while watching
};

// Hands every accepted connection to the next I/O thread in turn.
class Acceptor : public QTcpServer {
public:
    Acceptor(std::shared_ptr<McpListener::Shared> shared, QObject *parent)
        : QTcpServer(parent), shared_(std::move(shared))
    {
    }

protected:
    void incomingConnection(qintptr fd) override
    {
        // Beyond the bound a new connection is closed at once; the open ones
        // are answered or closed within the request time, so room returns.
        if (shared_->open.load() >= McpHttp::kMaxConnections) {
            ::close(int(fd));
            return;
        }
        ++shared_->open;
        const auto &hosts = shared_->hosts;
        QObject *host = hosts[shared_->next++ % hosts.size()];
        if (host->thread() == QThread::currentThread()) {
            new Connection(fd, shared_, host);
            return;
        }
        QMetaObject::invokeMethod(
            host, [fd, shared = shared_, host] { new Connection(fd, shared, host); }, Qt::QueuedConnection);
    }

private:
    std::shared_ptr<McpListener::Shared> shared_;
};

} // namespace

McpListener::McpListener(QByteArray authorization, Handler handler, int ioThreads)
    : shared_(std::make_shared<Shared>())
{
    shared_->authorization = std::move(authorization);
    shared_->handler = std::move(handler);
    for (int i = 0; i < std::max(1, ioThreads); ++i) {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("mcp-io-%1").arg(i));
        thread->start();
        auto *host = new QObject;
        host->moveToThread(thread);
        threads_.push_back(thread);
        hosts_.push_back(host);
    }
    shared_->hosts = hosts_;
}

McpListener::~McpListener()
{
    // Each host goes on its own thread, and its connections with it.
    for (QObject *host : hosts_)
        QMetaObject::invokeMethod(host, [host] { delete host; }, Qt::BlockingQueuedConnection);
    shared_->acceptor = nullptr;
    for (QThread *thread : threads_) {
        thread->quit();
        thread->wait();
        delete thread;
    }
}

void McpListener::listen(std::function<void(quint16)> ready)
{
    QObject *host = hosts_.front();
    QMetaObject::invokeMethod(
        host,
        [shared = shared_, host, ready = std::move(ready)] {
            delete shared->acceptor;
            shared->acceptor = new Acceptor(shared, host);
            // Fresh connections arrive in bursts: keep them waiting, not refused.
            shared->acceptor->setListenBacklogSize(1024);
            const bool ok = shared->acceptor->listen(QHostAddress(QHostAddress::LocalHost), 0);
            ready(ok ? shared->acceptor->serverPort() : 0);
        },
        Qt::QueuedConnection);
}

void McpListener::close()
{
    QObject *host = hosts_.front();
    QMetaObject::invokeMethod(
        host,
        [shared = shared_] {
            delete shared->acceptor;
            shared->acceptor = nullptr;
        },
        Qt::BlockingQueuedConnection);
}
