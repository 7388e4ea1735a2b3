/*
 * A small HTTP/1.1 server on a QTcpServer that reads one request per connection, passes it to a
 * handler and writes the returned Reply back, either whole with a Content-Length or streamed in
 * pieces. serve buffers bytes until the blank line that ends the head, parses the method, target
 * and headers, waits for Content-Length bytes of body, and then calls the handler once for that
 * connection. Flags on the Reply choose what follows: hang sends nothing, delayMs defers the
 * answer on a timer, drop aborts, and chunked, trickleMs or endless go to stream. Every answer
 * closes the connection. Log appends one compact JSON line per event, and listenAndAnnounce binds
 * to loopback and prints the address.
 */
#include "StandinServer.h"

#include <QSaveFile>
#include <cstdio>

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace Standin {

namespace {
// A head with no blank line after 64 KB, or a declared body over 32 MB, makes serve abort the
// connection.
constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qsizetype kMaxBody = 32 * 1024 * 1024;

// Any status not listed here still goes out, for example as "418 Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}
} // namespace

// The match ignores case and returns the first header of that name; an absent header gives an
// empty array.
QByteArray Request::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

// Header names are lowercased, so two headers that differ only in case share one key, and insert
// keeps the later value.
QJsonObject Request::toJson() const
{
    QJsonObject hs;
    for (const auto &h : headers)
        hs.insert(QString::fromLatin1(h.first).toLower(), QString::fromUtf8(h.second));
    return {{QStringLiteral("event"), QStringLiteral("request")},
            {QStringLiteral("method"), QString::fromLatin1(method)},
            {QStringLiteral("path"), path},
            {QStringLiteral("query"), query},
            {QStringLiteral("headers"), hs},
            {QStringLiteral("body"), QString::fromUtf8(body)}};
}

Reply Reply::json(const QJsonValue &value, int status)
{
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    if (value.isObject())
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else // a scalar: wrap it in an array and take the element's text
        r.body = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    return r;
}

Reply Reply::html(const QByteArray &page)
{
    Reply r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    r.body = page;
    return r;
}

Reply Reply::empty(int status)
{
    Reply r;
    r.status = status;
    return r;
}

// This constructor supplies a plain QTcpServer. The other one takes any listener and reparents it
// to this Server, so it is deleted with it.
Server::Server(Handler handler, QObject *parent) : Server(std::move(handler), new QTcpServer, parent) {}

Server::Server(Handler handler, QTcpServer *listener, QObject *parent)
    : QObject(parent), handler_(std::move(handler)), server_(listener)
{
    server_->setParent(this);
    // A TLS listener offers a connection only once its handshake is done.
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // Loop until the queue is empty, because one signal can stand for several waiting
        // connections.
        while (QTcpSocket *sock = server_->nextPendingConnection())
            serve(sock);
    });
}

bool Server::listen(const QString &host, quint16 port)
{
    return server_->listen(QHostAddress(host), port);
}

quint16 Server::port() const
{
    return server_->serverPort();
}

void Server::serve(QTcpSocket *sock)
{
    // The buffer and flag belong to one connection and live in shared pointers captured by the
    // lambda.
    auto buffer = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
    connect(sock, &QTcpSocket::readyRead, sock, [this, sock, buffer, done] {
        // Once the single request has been taken, later bytes are read and discarded so they do
        // not stay queued in the socket.
        if (*done) {
            sock->readAll();
            return;
        }
        buffer->append(sock->readAll());
        // The search starts at the beginning on every read, so a head split across several reads
        // is found as soon as its blank line arrives.
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer->size() > kMaxHead)
                sock->abort();
            return;
        }
        Request req;
        qsizetype length = 0;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        // For example, "POST /v1/chat/completions?x=1 HTTP/1.1" gives the method POST, the path
        // /v1/chat/completions and the query x=1.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        const QByteArray target = first.value(1);
        const qsizetype q = target.indexOf('?');
        req.path = QString::fromUtf8(q < 0 ? target : target.left(q));
        req.query = q < 0 ? QString() : QString::fromUtf8(target.mid(q + 1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines with no colon, or with a colon in first place, are not headers and are
            // skipped.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            req.headers.append({name, value});
            // If Content-Length repeats, the last one wins; a value that is not a number gives 0,
            // which means no body.
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        if (length < 0 || length > kMaxBody) {
            sock->abort();
            return;
        }
        // The body starts four bytes after the blank-line index. With end at 100 and length 20,
        // the buffer must hold at least 124 bytes.
        if (buffer->size() - (end + 4) < length)
            return; // the rest of the body is still on its way
        req.body = buffer->mid(end + 4, length);
        *done = true;
        const Reply reply = handler_(req);
        if (reply.hang)
            return;
        if (reply.delayMs > 0) {
            // The guarded pointer becomes null if the socket is deleted during the delay, for
            // example after a disconnect, and the answer is then skipped.
            QPointer<QTcpSocket> guard(sock);
            QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
                if (guard)
                    answer(guard, reply);
            });
        } else {
            answer(sock, reply);
        }
    });
}

void Server::answer(QTcpSocket *sock, const Reply &reply)
{
    if (reply.drop) {
        sock->abort();
        return;
    }
    if (reply.chunked || reply.trickleMs > 0 || reply.endless) {
        stream(sock, reply);
        return;
    }
    // The status line, for example "HTTP/1.1 404 Not Found".
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    bool hasLength = false;
    for (const auto &h : reply.headers) {
        out += h.first + ": " + h.second + "\r\n";
        hasLength |= h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    // A reply may claim a longer body than it sends (a cut transfer).
    if (!hasLength)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    sock->write(out);
    sock->disconnectFromHost();
}

// A body sent in pieces: chunked, slowly, or without end. Each piece waits
// until the client has taken most of the last, so no body piles up here.
void Server::stream(QTcpSocket *sock, const Reply &reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    for (const auto &h : reply.headers)
        head += h.first + ": " + h.second + "\r\n";
    if (reply.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!reply.endless)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    sock->write(head);

    // An empty body becomes the single byte "x", so a streamed reply always sends something, and
    // an endless one repeats it.
    const QByteArray body = reply.body.isEmpty() ? QByteArray("x") : reply.body;
    auto at = std::make_shared<qsizetype>(0);
    auto *timer = new QTimer(sock);
    // With trickleMs set, the timer fires at that interval and each tick sends one byte. Without
    // it, the timer fires every millisecond and sends up to 64 KB.
    timer->setInterval(std::max(1, reply.trickleMs));
    QPointer<QTcpSocket> guard(sock);
    QObject::connect(timer, &QTimer::timeout, sock, [guard, timer, body, at, reply] {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        // This is back-pressure: the tick is skipped while more than 256 KB is still waiting to be
        // written.
        if (guard->bytesToWrite() > 256 * 1024)
            return;
        // Pieces of 64 KB at most: a long body is never copied whole into
        // the socket's buffer.
        const QByteArray piece = body.mid(*at, reply.trickleMs > 0 ? 1 : 64 * 1024);
        *at += piece.size();
        // A chunk's size is written in hex, so a 65536-byte piece is sent as "10000\r\n", then the
        // piece, then "\r\n".
        guard->write(reply.chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece);
        if (*at >= body.size()) {
            // An endless body rewinds to its start instead of finishing, and is sent until the
            // client goes away.
            if (reply.endless) {
                *at = 0;
                return;
            }
            timer->stop();
            if (reply.chunked)
                guard->write("0\r\n\r\n");
            guard->disconnectFromHost();
        }
    });
    timer->start();
}

Log::Log(const QString &path) : file_(path)
{
    // An empty path leaves the file closed, so write does nothing. A new file gets owner-only read
    // and write permissions.
    if (!path.isEmpty())
        file_.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void Log::write(const QJsonObject &event)
{
    if (!file_.isOpen())
        return;
    QJsonObject e = event;
    e.insert(QStringLiteral("at"), nowMs());
    // Each event is flushed at once, so the log is readable while the server is still running.
    file_.write(QJsonDocument(e).toJson(QJsonDocument::Compact) + '\n');
    file_.flush();
}

double nowMs()
{
    return double(QDateTime::currentMSecsSinceEpoch());
}

bool listenAndAnnounce(Server &server, const char *program, quint16 port, const QString &portFile)
{
    // The server listens only on loopback. Port 0 picks a free port, which server.port() then
    // reports.
    if (!server.listen(QStringLiteral("127.0.0.1"), port)) {
        std::fprintf(stderr, "%s: cannot listen\n", program);
        return false;
    }
    if (!portFile.isEmpty()) {
        // QSaveFile writes the port at commit, so a reader of the port file never sees a partly
        // written number.
        QSaveFile pf(portFile);
        if (pf.open(QIODevice::WriteOnly)) {
            pf.write(QByteArray::number(server.port()) + '\n');
            pf.commit();
        }
    }
    // The address is flushed at once, so a parent process reading the pipe gets it before any
    // requests arrive.
    std::printf("http://127.0.0.1:%u\n", unsigned(server.port()));
    std::fflush(stdout);
    return true;
}

} // namespace Standin
