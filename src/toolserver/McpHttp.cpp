/*
 * Reads one HTTP request off a connection and builds the one reply. `RequestReader::feed` appends
 * the bytes that arrive and looks for the blank line that ends the headers. It then hands that
 * header block to `parseHeaders`. From there it either waits until Content-Length body bytes are
 * in, or passes to `feedChunks`, which decodes a chunked body bit by bit and drops what it has
 * taken from the buffer. The free checks (origin, protocol version, token, GET) look only at the
 * parsed `Request`, and `reply` writes a `Body` out with headers that do not change.
 */
#include "toolserver/McpHttp.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QUrl>
#include <QStringDecoder>
#include <openssl/crypto.h>

namespace McpHttp {

namespace {

// Its size of 4 is added to `headerEnd_` to find where the body starts.
const QByteArray kTerminator = QByteArrayLiteral("\r\n\r\n");

// Only spaces and tabs are trimmed; a CR never reaches here because lines are split on CR LF.
QStringView trimBlanks(QStringView s)
{
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!s.isEmpty() && blank(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && blank(s.back()))
        s.chop(1);
    return s;
}

// Answers -1 for anything that is not a hex digit, which `feedChunks` reads as bad framing.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

qint64 parseContentLength(QStringView text)
{
    QStringView s = trimBlanks(text);
    bool negative = false;
    if (!s.isEmpty() && (s.front() == u'+' || s.front() == u'-')) {
        negative = s.front() == u'-';
        s = s.sliced(1);
    }
    // A bare sign, or nothing at all, reads as 0.
    if (s.isEmpty())
        return 0;
    qint64 value = 0;
    for (QChar c : s) {
        if (c < u'0' || c > u'9')
            return 0;
        const int digit = c.unicode() - u'0';
        // Checks that value * 10 + digit stays at or below the maximum without overflowing. For
        // "9223372036854775808", value reaches 922337203685477580 with digit 8; (max - 8) / 10 is
        // 922337203685477579, so it answers 0.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

void parseHeaders(const QByteArray &block, Request &out)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(block);
    // Any bad byte drops the whole block, so the request line stays empty and contentLength stays
    // 0.
    if (decoder.hasError())
        text.clear();
    // Headers are matched by a case-insensitive prefix, and each slice length is that prefix's
    // length. When a header is sent twice, the last one wins.
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return;
    out.requestLine = lines.first();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (line.startsWith(QLatin1String("content-length:"), Qt::CaseInsensitive))
            out.contentLength = parseContentLength(QStringView(line).sliced(15));
        else if (line.startsWith(QLatin1String("authorization:"), Qt::CaseInsensitive))
            out.authorization = trimBlanks(QStringView(line).sliced(14)).toString();
        else if (line.startsWith(QLatin1String("origin:"), Qt::CaseInsensitive))
            out.origin = trimBlanks(QStringView(line).sliced(7)).toString();
        else if (line.startsWith(QLatin1String("mcp-protocol-version:"), Qt::CaseInsensitive))
            out.protocolVersion = trimBlanks(QStringView(line).sliced(21)).toString();
        else if (line.startsWith(QLatin1String("transfer-encoding:"), Qt::CaseInsensitive))
            out.transferEncoding = trimBlanks(QStringView(line).sliced(18)).toString().toLower();
        else if (line.startsWith(QLatin1String("mcp-session-id:"), Qt::CaseInsensitive))
            out.sessionId = trimBlanks(QStringView(line).sliced(15)).toString();
    }
}

RequestReader::State RequestReader::feed(QByteArrayView bytes)
{
    const qsizetype before = buffer_.size();
    buffer_.append(bytes);
    if (headerEnd_ < 0) {
        // The search starts 3 bytes back, so a terminator split across two feeds is still found:
        // "\r\n\r" at the end of one feed and "\n" at the start of the next.
        headerEnd_ = buffer_.indexOf(kTerminator, std::max<qsizetype>(0, before - 3));
        if (headerEnd_ < 0)
            return buffer_.size() >= kHeaderCap + kTerminator.size() ? State::TooLarge : State::NeedMore;
        if (headerEnd_ > kHeaderCap)
            return State::TooLarge;
        parseHeaders(buffer_.left(headerEnd_), request_);
        // A transfer coding outranks a Content-Length; only chunks are read.
        if (!request_.transferEncoding.isEmpty()) {
            if (request_.transferEncoding != QLatin1String("chunked"))
                return State::LengthRequired;
            chunked_ = true;
            // From here the buffer holds chunk data only. `headerEnd_` stays set, so later feeds
            // skip straight to `feedChunks` and never use bodyStart.
            buffer_.remove(0, headerEnd_ + kTerminator.size());
        } else if (request_.contentLength > kBodyCap) {
            return State::TooLarge;
        }
    }
    if (chunked_)
        return feedChunks();
    const qsizetype bodyStart = headerEnd_ + kTerminator.size();
    // The headers stay in the buffer, so the body is whatever comes after bodyStart, including any
    // bytes past the length.
    if (buffer_.size() - bodyStart < request_.contentLength)
        return State::NeedMore;
    request_.body = buffer_.sliced(bodyStart);
    return State::Complete;
}

RequestReader::State RequestReader::feedChunks()
{
    // Each round takes one size line, one chunk with its line end, or (after
    // the last chunk) the trailer block; what is taken leaves the buffer.
    constexpr qsizetype kLineCap = 1024;
    // Example: "5\r\nhello\r\n0\r\n\r\n" first sets chunkLeft_ to 5 and then takes "hello" with
    // its CR LF. The size "0" sets lastChunk_, and the "\r\n" that remains completes the request.
    for (;;) {
        if (lastChunk_) {
            // Trailer lines, if any, end with an empty line; they are not read.
            if (buffer_.startsWith("\r\n"))
                return State::Complete;
            const qsizetype end = buffer_.indexOf(kTerminator);
            if (end >= 0)
                return State::Complete;
            // The trailers are held to the same cap as a header block.
            return buffer_.size() > kHeaderCap ? State::TooLarge : State::NeedMore;
        }
        if (chunkLeft_ >= 0) {
            // A chunk is taken only once its data and the CR LF after it are all in.
            if (buffer_.size() < chunkLeft_ + 2)
                return State::NeedMore;
            if (buffer_[chunkLeft_] != '\r' || buffer_[chunkLeft_ + 1] != '\n')
                return State::BadFraming;
            request_.body.append(buffer_.constData(), chunkLeft_);
            buffer_.remove(0, chunkLeft_ + 2);
            chunkLeft_ = -1;
            continue;
        }
        const qsizetype lineEnd = buffer_.indexOf("\r\n");
        if (lineEnd < 0)
            return buffer_.size() > kLineCap ? State::BadFraming : State::NeedMore;
        QByteArrayView sizeText = QByteArrayView(buffer_).first(lineEnd);
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText = sizeText.first(semicolon); // extensions are not read
        sizeText = sizeText.trimmed();
        // At most 15 hex digits keeps the size below 2^60, so the sum cannot overflow qint64.
        if (sizeText.isEmpty() || sizeText.size() > 15)
            return State::BadFraming;
        qint64 size = 0;
        for (char c : sizeText) {
            const int digit = hexDigit(c);
            if (digit < 0)
                return State::BadFraming;
            size = size * 16 + digit;
        }
        // The cap covers the body decoded so far plus this chunk, so the chunks together never go
        // past kBodyCap.
        if (size > kBodyCap - request_.body.size())
            return State::TooLarge;
        buffer_.remove(0, lineEnd + 2);
        if (size == 0)
            lastChunk_ = true;
        else
            chunkLeft_ = size;
    }
}

bool originAllowed(const Request &request)
{
    if (!request.origin)
        return true;
    // A host name other than "localhost" gives a null address, so only a literal loopback IP
    // passes.
    const QUrl url(*request.origin, QUrl::StrictMode);
    const QString host = url.host();
    if (!url.isValid() || host.isEmpty())
        return false;
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool protocolVersionSupported(const Request &request)
{
    return request.protocolVersion.isEmpty() || kProtocolVersions.contains(request.protocolVersion);
}

bool authorized(const QString &authorization, const QByteArray &expected)
{
    const QByteArray given = authorization.toUtf8();
    // Only the length can show through, and every token has the same length.
    if (given.size() != expected.size())
        return false;
    return CRYPTO_memcmp(given.constData(), expected.constData(), size_t(expected.size())) == 0;
}

bool asksForStream(const Request &request)
{
    // The method has to be upper case and followed by a space.
    return request.requestLine.startsWith(QLatin1String("GET "));
}

QByteArray Body::bytes() const
{
    // Serialised text is sent as it is; a JSON object is serialised here, on the thread that calls
    // this.
    if (serialised_)
        return bytes_;
    return json_ ? QJsonDocument(*json_).toJson(QJsonDocument::Compact) : QByteArray();
}

std::optional<QJsonObject> Body::object() const
{
    if (!serialised_)
        return json_;
    // Text that fails to parse, or parses to an array, gives none.
    const QJsonDocument doc = QJsonDocument::fromJson(bytes_);
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

QByteArray reply(const QByteArray &status, const Body &content)
{
    const QByteArray body = content.bytes();
    QByteArray out;
    out.reserve(360 + body.size());
    out += "HTTP/1.1 " + status + "\r\n"
           "Access-Control-Allow-Origin: *\r\n"
           "Access-Control-Allow-Headers: Content-Type, Authorization, Mcp-Session-Id, Mcp-Protocol-Version\r\n"
           "Access-Control-Allow-Methods: POST, OPTIONS, DELETE\r\n";
    // The session id goes out as Latin-1.
    if (!content.session().isEmpty())
        out += "Mcp-Session-Id: " + content.session().toLatin1() + "\r\n";
    // The status is matched by its code prefix, for example "405 Method Not Allowed".
    if (status.startsWith("405"))
        out += "Allow: POST, OPTIONS, DELETE\r\n";
    if (status.startsWith("401"))
        out += "WWW-Authenticate: Bearer\r\n";
    out += "Content-Type: application/json\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
           "Connection: close\r\n"
           "\r\n";
    out += body;
    return out;
}

QJsonObject rpcError(int code, const QString &message, const QJsonValue &id)
{
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("error"),
                        QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}

} // namespace McpHttp
