#pragma once
// The HTTP side of the tool server: reading one request off a connection and
// writing the one reply. Each connection carries exactly one request.
#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace McpHttp {

// Bounds on what one connection may send. A peer over a bound, or whose
// request is not whole within the request time of its accept (however it
// trickles), is closed without a reply; every request the engine sends
// stays far below them.
inline constexpr qsizetype kHeaderCap = 64 * 1024;        // bytes before the blank line
inline constexpr qint64 kBodyCap = 32LL * 1024 * 1024;    // Content-Length
inline constexpr double kRequestSeconds = 30.0;           // accept to whole request; also to reply taken

// Bounds on what all connections together may hold: connections open at once
// (a connection beyond it is closed at once), and announced body bytes of
// requests that passed the token check and are not answered yet.
inline constexpr int kMaxConnections = 256;
inline constexpr qint64 kBodyBytesInFlight = 2 * kBodyCap;

// Registers what to run when a request's caller stops waiting: its
// connection closed before the reply went. Runs at most once, on an I/O
// thread; at once when the caller has gone already; never after a reply.
using WhenGone = std::function<void(std::function<void()> fn)>;

// The protocol versions this server speaks, the latest first.
inline const QStringList kProtocolVersions{QStringLiteral("2025-11-25"), QStringLiteral("2025-06-18"),
                                           QStringLiteral("2025-03-26"), QStringLiteral("2024-11-05")};

struct Request {
    QString requestLine;      // the first header line
    qint64 contentLength = 0; // 0 when absent or unreadable
    QString authorization;    // trimmed, case kept; empty when absent
    std::optional<QString> origin;   // trimmed, when the header was sent
    QString protocolVersion;  // MCP-Protocol-Version, trimmed; empty when absent
    QString transferEncoding; // trimmed, lower case; empty when absent
    QString sessionId;        // Mcp-Session-Id, trimmed; empty when absent
    QByteArray body;          // every byte after the blank line (decoded when chunked)
};

// Collects the bytes of one request as they arrive. A body sent in chunks is
// decoded as it comes, within the same cap as a Content-Length.
class RequestReader {
public:
    // LengthRequired: a transfer coding other than chunked; BadFraming: chunks
    // that do not follow the chunked format.
    enum class State { NeedMore, Complete, TooLarge, LengthRequired, BadFraming };

    // Adds received bytes; says whether the request is whole yet.
    State feed(QByteArrayView bytes);
    // True once the blank line after the headers has been seen: the request
    // line, Content-Length and authorization are known, the body may not be.
    bool headersComplete() const { return headerEnd_ >= 0; }
    const Request &request() const { return request_; }
    // What a body sent in chunks holds so far: the bytes not decoded yet and
    // the body decoded from the others.
    qint64 chunkedBytes() const { return chunked_ ? qint64(buffer_.size()) + request_.body.size() : 0; }

private:
    State feedChunks();

    QByteArray buffer_;        // bytes not taken yet (once chunked: the unread rest)
    qsizetype headerEnd_ = -1; // index of the CR LF CR LF, once seen
    bool chunked_ = false;
    qint64 chunkLeft_ = -1;    // bytes of the current chunk still to come; -1 between chunks
    bool lastChunk_ = false;   // the zero-size chunk has come; trailers follow
    Request request_;
};

// Content-Length as sent: blanks and tabs trimmed, an optional sign, then
// decimal digits only; anything else (an overflow included) reads as 0.
qint64 parseContentLength(QStringView text);

// Fills the request line, Content-Length and authorization from the header
// block (the bytes before the blank line). Bytes that are not UTF-8 count as
// no headers at all.
void parseHeaders(const QByteArray &block, Request &out);

// True when the authorization value is exactly "Bearer " and the token; the
// comparison takes the same time wherever the first difference lies.
bool authorized(const QString &authorization, const QByteArray &expected);

// True when the request names no Origin, or one on a loopback address (a
// page elsewhere that resolves its own name to 127.0.0.1 is refused).
bool originAllowed(const Request &request);

// True when the request names no MCP-Protocol-Version, or one this server speaks.
bool protocolVersionSupported(const Request &request);

// A GET asks for a stream of messages from the server. The tool server
// keeps none, and answers it "405 Method Not Allowed", as the protocol's
// HTTP transport says; a client then stops asking.
bool asksForStream(const Request &request);

// The body of a reply: none, a JSON object (serialised compact when the reply
// is written, on the thread that writes it), or JSON text serialised before.
class Body {
public:
    Body() = default;
    Body(std::nullopt_t) {}
    Body(std::optional<QJsonObject> json) : json_(std::move(json)) {}
    Body(QJsonObject json) : json_(std::move(json)) {}
    static Body serialised(QByteArray json)
    {
        Body b;
        b.bytes_ = std::move(json);
        b.serialised_ = true;
        return b;
    }

    // The same body under another status than the usual 200 (or 202 when empty).
    Body withStatus(QByteArray status) const
    {
        Body b = *this;
        b.status_ = std::move(status);
        return b;
    }
    const QByteArray &status() const { return status_; }
    // The same body with the session it opens named in the reply's
    // Mcp-Session-Id header.
    Body withSession(QString session) const
    {
        Body b = *this;
        b.session_ = std::move(session);
        return b;
    }
    const QString &session() const { return session_; }

    bool isEmpty() const { return !json_ && !serialised_; }
    // The compact JSON text; empty when there is no body.
    QByteArray bytes() const;
    // The body as an object (parsed when it came serialised); none when empty
    // or not an object.
    std::optional<QJsonObject> object() const;

private:
    std::optional<QJsonObject> json_;
    QByteArray bytes_;
    bool serialised_ = false;
    QByteArray status_;
    QString session_;
};

// The whole reply: status line, the fixed headers (the same on every reply,
// with the allowed methods on a 405, the scheme asked for on a 401 and the
// session the body opens), and the compact JSON body, or no body at all.
QByteArray reply(const QByteArray &status, const Body &body);

// A JSON-RPC error object with a null id, for a message that could not be read.
QJsonObject rpcError(int code, const QString &message, const QJsonValue &id = QJsonValue::Null);

} // namespace McpHttp
