// Tally's XML interface: where it listens, the three request envelopes, and
// how values are picked out of its replies.
#include "connectors/TallyTools.h"
#include "platform/Http.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

namespace {

// Replaces only `&`, `<` and `>`; quotes stay as they are. `&` goes first so the `&` of the
// entities added after it is not escaped again.
QString escaped(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
}

// With no company the envelope carries no SVCURRENTCOMPANY element at all. A given name is escaped
// before it is placed in it.
QString currentCompany(const std::optional<QString> &company)
{
    if (!company)
        return QString();
    return QStringLiteral("<SVCURRENTCOMPANY>") + escaped(*company) + QStringLiteral("</SVCURRENTCOMPANY>");
}

// If the reply has any invalid UTF-8 sequence, it falls back to Latin-1, which maps each byte to
// one character, so a reply always yields some text.
QString decoded(const QByteArray &body)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(body);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(body);
}

// Finds each `open` mark and the first "</tag>" after it, left to right,
// and hands over where the element starts, where its inside starts and
// ends, and where it ends; it stops after `most` elements when `most` is not
// negative. Matching is literal; nested elements of the same tag are not
// paired.
void scan(const QString &reply, const QString &open, const QString &tag,
          const std::function<void(qsizetype start, qsizetype inner, qsizetype end, qsizetype after)> &found,
          qsizetype most = -1)
{
    const QString close = QStringLiteral("</") + tag + QLatin1Char('>');
    qsizetype from = 0;
    // Stops at the first missing open mark or missing close, or after `most` elements; a `most` of
    // 0 yields nothing.
    for (qsizetype count = 0; most < 0 || count < most; ++count) {
        const qsizetype start = reply.indexOf(open, from);
        if (start < 0)
            return;
        const qsizetype inner = start + open.size();
        // The close is looked for only after the open mark, so a stray close earlier in the reply
        // cannot end the element.
        const qsizetype end = reply.indexOf(close, inner);
        if (end < 0)
            return;
        // Searching resumes after the close, so found elements never overlap. For
        // "<A>x</A><A>y</A>" with tag A: start 0, inner 3, end 4, after 8; then start 8, inner 11,
        // end 12, after 16.
        from = end + close.size();
        found(start, inner, end, from);
    }
}

} // namespace

// The answer post gives when the URL is unusable, and for every transport failure other than too
// large, timed out or lost.
const QString TallyTools::notRunning = QStringLiteral(
    "Tally is not answering on this computer. Ask the CA to open Tally Prime with the company loaded, and to switch "
    "on F1 \u2192 Features \u2192 Enable ODBC/HTTP (port 9000). Velto only talks to a Tally running here; it cannot "
    "reach one on another machine.");

// The port text is joined to the URL unchecked; post decides whether the result is usable.
QString TallyTools::endpoint()
{
    // Set but empty stays empty: only an unset port falls back to 9000.
    return QStringLiteral("http://127.0.0.1:") + qEnvironmentVariable("VELTO_TALLY_PORT", QStringLiteral("9000"));
}

void TallyTools::post(const QString &xml, Done done)
{
    const QUrl url(endpoint(), QUrl::StrictMode);
    if (!url.isValid() || url.host() != QLatin1String("127.0.0.1")) {
        done(std::nullopt, notRunning);
        return;
    }
    Http::Request req;
    req.method = "POST";
    req.url = url;
    req.timeout = TallyTools::timeout;
    req.maxBody = TallyTools::maxReply;
    req.headers.append(Http::Header{"Content-Type", "text/xml;charset=utf-8"});
    req.body = xml.toUtf8();
    // An import that left may have been carried out, whatever became of its answer.
    const bool import = xml.contains(QLatin1String("<TALLYREQUEST>Import</TALLYREQUEST>"));
    Http::request(req, [import, done = std::move(done)](const Http::Response &r) {
        // The exchange completed. A status of 400 or more gives only the status and drops the
        // body. Anything lower, redirects included, hands the decoded body over.
        if (r.error.isEmpty() && r.answered()) {
            if (r.status >= 400)
                done(std::nullopt, QStringLiteral("Tally answered HTTP ") + QString::number(r.status) + QLatin1Char('.'));
            else
                done(decoded(r.body), QString());
            return;
        }
        QString error;
        // Only three failures get their own text. Every other failure is reported as Tally not
        // running and returns before the import warning is added.
        switch (r.failure) {
        case Http::Failure::TooLarge:
            error = Http::failureText(QStringLiteral("Tally"), r) +
                    QStringLiteral(" Nothing of it was read; ask for a shorter period or one company.");
            break;
        case Http::Failure::TimedOut:
            error = Http::failureText(QStringLiteral("Tally"), r) +
                    QStringLiteral(" Ask the CA whether Tally is busy or showing a message, then try again.");
            break;
        case Http::Failure::Lost:
            error = Http::failureText(QStringLiteral("Tally"), r);
            break;
        default:
            done(std::nullopt, TallyTools::notRunning);
            return;
        }
        // Appended only after one of those three failures, and only when the request may have
        // reached Tally.
        if (import && r.mayHaveArrived())
            error += QStringLiteral(" The voucher was sent and may have been written: check Tally's day book before "
                                    "trying again.");
        done(std::nullopt, error);
    });
}

// The name, the type and each method go in verbatim; only the company is escaped. The name serves
// both as the request ID and as the collection's NAME.
QString TallyTools::collection(const QString &name, const QString &type, const QStringList &methods,
                               const std::optional<QString> &company)
{
    QString xml = QStringLiteral("<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST>"
                                 "<TYPE>Collection</TYPE><ID>") +
                  name +
                  QStringLiteral("</ID></HEADER><BODY><DESC><STATICVARIABLES>"
                                 "<SVEXPORTFORMAT>$$SysName:XML</SVEXPORTFORMAT>") +
                  currentCompany(company) +
                  QStringLiteral("</STATICVARIABLES><TDL><TDLMESSAGE><COLLECTION NAME=\"") + name +
                  QStringLiteral("\" ISMODIFY=\"No\" ISFIXED=\"No\"><TYPE>") + type + QStringLiteral("</TYPE>");
    // An empty list gives a collection with only its TYPE.
    for (const QString &method : methods)
        xml += QStringLiteral("<NATIVEMETHOD>") + method + QStringLiteral("</NATIVEMETHOD>");
    return xml + QStringLiteral("</COLLECTION></TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>");
}

QString TallyTools::report(const QString &name, const std::optional<QString> &company,
                           const std::optional<QString> &from, const std::optional<QString> &to)
{
    QString xml = QStringLiteral("<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST>"
                                 "<TYPE>Data</TYPE><ID>") +
                  name +
                  QStringLiteral("</ID></HEADER><BODY><DESC><STATICVARIABLES>"
                                 "<SVEXPORTFORMAT>$$SysName:XML</SVEXPORTFORMAT>") +
                  currentCompany(company);
    // Either bound may be given alone. Each passes through tallyDate, so "1234-56-78" is sent as
    // "12345678".
    if (from)
        xml += QStringLiteral("<SVFROMDATE>") + tallyDate(*from) + QStringLiteral("</SVFROMDATE>");
    if (to)
        xml += QStringLiteral("<SVTODATE>") + tallyDate(*to) + QStringLiteral("</SVTODATE>");
    return xml + QStringLiteral("</STATICVARIABLES></DESC></BODY></ENVELOPE>");
}

// The voucher XML goes inside TALLYMESSAGE as given. This envelope has no export format variable,
// and it carries the Import marker that post looks for.
QString TallyTools::importVoucher(const QString &voucherXml, const std::optional<QString> &company)
{
    return QStringLiteral("<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Import</TALLYREQUEST>"
                          "<TYPE>Data</TYPE><ID>Vouchers</ID></HEADER><BODY><DESC><STATICVARIABLES>") +
           currentCompany(company) + QStringLiteral("</STATICVARIABLES></DESC><DATA><TALLYMESSAGE>") + voucherXml +
           QStringLiteral("</TALLYMESSAGE></DATA></BODY></ENVELOPE>");
}

QString TallyTools::tallyDate(const QString &text)
{
    // Collects every digit anywhere in the text, separators or not.
    QString digits;
    for (const QChar c : text)
        if (c.isDigit())
            digits.append(c);
    // Exactly 8 digits gives the digits alone. Any other count returns the text unchanged, so
    // "12-3" stays "12-3".
    return digits.size() == 8 ? digits : text;
}

bool TallyTools::acceptedDate(const QString &text)
{
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}|[0-9]{8}")));
    // The shape check comes first; either form then becomes 8 digits for QDate. "9999-99-99"
    // passes the shape but fails as a calendar date.
    if (!form.match(text).hasMatch())
        return false;
    return QDate::fromString(tallyDate(text), QStringLiteral("yyyyMMdd")).isValid();
}

// Only these eight references are decoded; any other, such as "&#9;", is kept literally. The codes
// 4, 10 and 13 become spaces.
QString TallyTools::unescape(const QString &text)
{
    static const QList<QPair<QString, QString>> references{
        {QStringLiteral("&lt;"), QStringLiteral("<")},   {QStringLiteral("&gt;"), QStringLiteral(">")},
        {QStringLiteral("&quot;"), QStringLiteral("\"")}, {QStringLiteral("&apos;"), QStringLiteral("'")},
        {QStringLiteral("&amp;"), QStringLiteral("&")},  {QStringLiteral("&#4;"), QStringLiteral(" ")},
        {QStringLiteral("&#10;"), QStringLiteral(" ")},  {QStringLiteral("&#13;"), QStringLiteral(" ")},
    };
    // One pass, so what a reference decodes to is never decoded again.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        bool replaced = false;
        // Because matching restarts after each replacement, "&amp;lt;" yields "&lt;" and not "<".
        if (text.at(i) == QLatin1Char('&')) {
            for (const auto &[reference, character] : references) {
                // A view is used so that no copy of the rest of the text is made at each '&'.
                if (QStringView(text).mid(i).startsWith(reference)) {
                    out += character;
                    i += reference.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text.at(i++);
    }
    // Trimming also removes the spaces that a leading or trailing line-break reference turned
    // into.
    return out.trimmed();
}

QStringList TallyTools::values(const QString &reply, const QString &tag)
{
    QStringList out;
    // The open mark must be exactly "<tag>", so an element with attributes is not matched. Each
    // inside is unescaped and trimmed.
    scan(reply, QLatin1Char('<') + tag + QLatin1Char('>'), tag,
         [&](qsizetype, qsizetype inner, qsizetype end, qsizetype) { out.append(unescape(reply.mid(inner, end - inner))); });
    return out;
}

QStringList TallyTools::blocks(const QString &reply, const QString &tag, qsizetype most)
{
    QStringList out;
    // The open mark lacks its '>', so attributes are allowed, but a longer tag sharing the prefix
    // (e.g. "<tagX") also matches. Each element is returned raw, tags included.
    scan(
        reply, QLatin1Char('<') + tag, tag,
        [&](qsizetype start, qsizetype, qsizetype, qsizetype after) { out.append(reply.mid(start, after - start)); },
        most);
    return out;
}
