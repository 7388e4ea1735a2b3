// Reading one request and writing one reply, byte by byte.
#include "toolserver/McpHttp.h"

#include <gtest/gtest.h>

using namespace McpHttp;
using State = RequestReader::State;

namespace {

TEST(McpHttp, ContentLengthReadsOnlyASignedDecimal)
{
    // 0 stands both for a rejected value and for a real zero. Spaces, tabs and a leading plus are
    // accepted, and a minus gives a negative number; trailing letters, a sign alone, hex, an inner
    // space, a value past 64 bits or a full-width digit all give 0. Leading zeros are read as
    // decimal, so "007" is 7.
    const struct {
        const char *text;
        qint64 value;
    } cases[] = {
        {"5", 5},      {" \t+12 \t", 12}, {"-3", -3}, {"0", 0},        {"12a", 0},
        {"", 0},       {"+", 0},          {"0x10", 0}, {"1 2", 0},      {"99999999999999999999", 0},
        {"９", 0},     {"007", 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseContentLength(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(McpHttp, HeadersAreFoundInAnyCaseAndTheLastOneWins)
{
    Request r;
    // Header names match in any case, and a repeated header replaces the earlier one, so
    // Content-Length 3 and then 12 gives 12. Spaces and tabs around values are trimmed.
    parseHeaders("POST /mcp HTTP/1.1\r\n"
                 "AUTHORIZATION:  Bearer first \r\n"
                 "content-LENGTH:3\r\n"
                 "X-Other: 1\r\n"
                 "Authorization:\tBearer AbC\t\r\n"
                 "mcp-session-ID: 9f0a \r\n"
                 "Content-Length: 12",
                 r);
    EXPECT_EQ(r.requestLine, "POST /mcp HTTP/1.1");
    EXPECT_EQ(r.contentLength, 12);
    EXPECT_EQ(r.authorization, "Bearer AbC") << "trimmed, letter case kept";
    EXPECT_EQ(r.sessionId, "9f0a");

    Request broken;
    // A single header with bytes that are not UTF-8 makes the whole block count as empty, so the
    // request line and the Content-Length after it are lost too.
    parseHeaders("POST / HTTP/1.1\r\nAuthorization: Bearer \xff\xfe\r\nContent-Length: 4", broken);
    EXPECT_TRUE(broken.requestLine.isEmpty()) << "bytes that are not UTF-8 count as no headers";
    EXPECT_TRUE(broken.authorization.isEmpty());
    EXPECT_EQ(broken.contentLength, 0);
}

TEST(McpHttp, ARequestIsWholeOnlyWithItsBody)
{
    // Content-Length 10 counts the eight JSON bytes plus the two trailing spaces.
    const QByteArray request = "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"id\":1}  ";
    // Fed one byte at a time, it completes exactly at the last byte.
    RequestReader reader;
    // Every byte before the last leaves the reader asking for more.
    for (qsizetype i = 0; i < request.size(); ++i) {
        const State s = reader.feed(request.mid(i, 1));
        ASSERT_EQ(s, i + 1 == request.size() ? State::Complete : State::NeedMore) << "at byte " << i;
    }
    EXPECT_EQ(reader.request().body, "{\"id\":1}  ");

    // Bytes past Content-Length stay part of the body.
    RequestReader longer;
    // The reader keeps everything that came after the headers, even past the stated length.
    EXPECT_EQ(longer.feed("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}xyz"), State::Complete);
    EXPECT_EQ(longer.request().body, "{}xyz");

    // Lines ended by a bare line feed never end the header block.
    RequestReader bare;
    EXPECT_EQ(bare.feed("POST / HTTP/1.1\nContent-Length: 0\n\n"), State::NeedMore);
}

TEST(McpHttp, ChunkedBodiesAreDecodedAsTheyArrive)
{
    // Both framing headers are sent; the body is decoded as chunked, and the Content-Length of 999
    // plays no part.
    const QByteArray head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 999\r\n\r\n";
    const struct {
        const char *what;
        QByteArray chunks;
        State state;
        QByteArray body;
    } cases[] = {
        {"two chunks", "7\r\n{\"id\":1\r\n1\r\n}\r\n0\r\n\r\n", State::Complete, "{\"id\":1}"},
        {"hex size, extension, trailer", "A;x=1\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n", State::Complete, "0123456789"},
        {"upper-case hex", "0B\r\n0123456789a\r\n0\r\n\r\n", State::Complete, "0123456789a"},
        {"last chunk without its empty line", "2\r\n{}\r\n0\r\n", State::NeedMore, "{}"},
        {"chunk short of its size", "5\r\n{}\r\n", State::NeedMore, ""},
        {"chunk longer than its size", "1\r\n{}\r\n0\r\n\r\n", State::BadFraming, ""},
        {"size not hex", "zz\r\n{}\r\n", State::BadFraming, ""},
        {"size over the cap", "7FFFFFFFFFFF\r\n", State::TooLarge, ""},
    };
    for (const auto &c : cases) {
        RequestReader whole;
        EXPECT_EQ(whole.feed(head + c.chunks), c.state) << c.what;
        if (c.state == State::Complete)
            EXPECT_EQ(whole.request().body, c.body) << c.what;
        // The same bytes one at a time end in the same state.
        RequestReader bytewise;
        const QByteArray all = head + c.chunks;
        State last = State::NeedMore;
        // Feeding stops at the first state other than NeedMore.
        for (qsizetype i = 0; i < all.size() && last == State::NeedMore; ++i)
            last = bytewise.feed(all.mid(i, 1));
        EXPECT_EQ(last, c.state) << c.what << " (byte by byte)";
        if (c.state == State::Complete)
            EXPECT_EQ(bytewise.request().body, c.body) << c.what;
    }

    RequestReader gzip; // a coding the server cannot read asks for a length
    // Any coding other than chunked alone is refused with LengthRequired.
    EXPECT_EQ(gzip.feed("POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"), State::LengthRequired);
}

TEST(McpHttp, OnlyLoopbackOriginsAreAllowed)
{
    const struct {
        const char *header;
        bool allowed;
    } cases[] = {
        {"", true}, // no Origin: not a browser page
        {"Origin: http://127.0.0.1:4096\r\n", true},
        {"Origin: http://127.8.0.3\r\n", true},
        {"Origin: http://localhost:3000\r\n", true},
        {"Origin: http://[::1]:80\r\n", true},
        {"Origin: http://evil.example\r\n", false},
        {"Origin: http://127.0.0.1.evil.example\r\n", false},
        {"Origin: http://192.168.1.4\r\n", false},
        {"Origin: null\r\n", false},
        {"Origin: \r\n", false},
    };
    for (const auto &c : cases) {
        RequestReader reader;
        // The blank line ends the headers, so the request is whole before its origin is checked.
        reader.feed(QByteArray("POST / HTTP/1.1\r\n") + c.header + "\r\n");
        EXPECT_EQ(originAllowed(reader.request()), c.allowed) << c.header;
    }
}

TEST(McpHttp, OversizedRequestsAreRefused)
{
    // Each pad line is a little over 1000 bytes, appended until the block reaches kHeaderCap.
    const QByteArray line = "X-Pad: " + QByteArray(1000, 'a') + "\r\n";
    QByteArray headers = "POST / HTTP/1.1\r\n";
    while (headers.size() < kHeaderCap)
        headers += line;

    RequestReader endless; // no blank line within the cap
    EXPECT_EQ(endless.feed(headers), State::TooLarge);

    RequestReader late; // the blank line comes, but past the cap
    EXPECT_EQ(late.feed(headers + "\r\n"), State::TooLarge);

    RequestReader atCap; // a header block of exactly the cap is fine
    QByteArray exact = "POST / HTTP/1.1\r\nX-Pad: ";
    // The request line and padding come to exactly kHeaderCap bytes before the closing CRLF CRLF,
    // so the cap does not count the empty line that ends the block.
    exact += QByteArray(kHeaderCap - exact.size(), 'b');
    ASSERT_EQ(exact.size(), kHeaderCap);
    EXPECT_EQ(atCap.feed(exact + "\r\n\r\n"), State::Complete);

    RequestReader huge; // refused on the headers alone, before any body
    // A Content-Length one past kBodyCap is refused from the headers alone; exactly kBodyCap is
    // accepted, and the reader waits for that body.
    EXPECT_EQ(huge.feed("POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(kBodyCap + 1) + "\r\n\r\n"),
              State::TooLarge);
    RequestReader largest;
    EXPECT_EQ(largest.feed("POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(kBodyCap) + "\r\n\r\n"),
              State::NeedMore);
}

TEST(McpHttp, OnlyTheExactBearerValueIsAuthorized)
{
    // The match is exact: the scheme word in another case, the token in lower case, a doubled
    // space, one changed or extra character, or a missing scheme word all fail.
    const QByteArray expected = "Bearer 0123456789ABCDEF0123456789ABCDEF";
    const struct {
        const char *value;
        bool ok;
    } cases[] = {
        {"Bearer 0123456789ABCDEF0123456789ABCDEF", true},
        {"bearer 0123456789ABCDEF0123456789ABCDEF", false},
        {"BEARER 0123456789ABCDEF0123456789ABCDEF", false},
        {"Bearer 0123456789abcdef0123456789abcdef", false},
        {"Bearer  0123456789ABCDEF0123456789ABCDEF", false},
        {"Bearer 0123456789ABCDEF0123456789ABCDEE", false},
        {"Bearer 0123456789ABCDEF0123456789ABCDEF0", false},
        {"0123456789ABCDEF0123456789ABCDEF", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(authorized(QString::fromLatin1(c.value), expected), c.ok) << c.value;
}

TEST(McpHttp, EveryReplyCarriesTheSameHeaders)
{
    // The CORS lines and content type that every reply carries, in this order.
    const QByteArray fixed = "Access-Control-Allow-Origin: *\r\n"
                             "Access-Control-Allow-Headers: Content-Type, Authorization, Mcp-Session-Id, "
                             "Mcp-Protocol-Version\r\n"
                             "Access-Control-Allow-Methods: POST, OPTIONS, DELETE\r\n"
                             "Content-Type: application/json\r\n";
    // A reply with no body gets Content-Length 0, and every reply closes the connection.
    EXPECT_EQ(reply("204 No Content", std::nullopt),
              "HTTP/1.1 204 No Content\r\n" + fixed + "Content-Length: 0\r\nConnection: close\r\n\r\n");
    // A refused token names the scheme to use.
    EXPECT_EQ(reply("401 Unauthorized", std::nullopt),
              "HTTP/1.1 401 Unauthorized\r\n" + fixed.left(fixed.indexOf("Content-Type: application")) +
                  "WWW-Authenticate: Bearer\r\nContent-Type: application/json\r\nContent-Length: 0\r\n"
                  "Connection: close\r\n\r\n");
    // Content-Length counts UTF-8 bytes: the compact JSON is 21 characters, and the rupee sign
    // takes three bytes, so the length is 23.
    EXPECT_EQ(reply("200 OK", QJsonObject{{"id", 7}, {"text", QString::fromUtf8("₹ 1")}}),
              "HTTP/1.1 200 OK\r\n" + fixed + "Content-Length: 23\r\nConnection: close\r\n\r\n" +
                  QByteArray("{\"id\":7,\"text\":\"\xe2\x82\xb9 1\"}"));
    // A body serialised beforehand goes out as it is.
    EXPECT_EQ(reply("200 OK", Body::serialised("{\"a\":[1]}")),
              "HTTP/1.1 200 OK\r\n" + fixed + "Content-Length: 9\r\nConnection: close\r\n\r\n{\"a\":[1]}");
    // A reply that opens a session names it.
    EXPECT_EQ(reply("200 OK", Body(QJsonObject()).withSession("0a1b")),
              "HTTP/1.1 200 OK\r\n" + fixed.left(fixed.indexOf("Content-Type: application")) +
                  "Mcp-Session-Id: 0a1b\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                  "Connection: close\r\n\r\n{}");
}

} // namespace
