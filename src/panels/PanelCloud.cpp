/*
 * Implements the helpers the account panels share for talking to the cloud. `send` reads the seat
 * token, builds one `Http::Request` with a bearer header and an optional compact JSON body, and
 * wraps the answer in a `Reply` whose `json` is set only when the body parses as an object.
 * `replyProblem` turns that `Reply` into user text, checking in a fixed order: no answer, then a
 * non-2xx status, an unreadable body, a missing success flag, and finally missing parts. The value
 * readers give none or the caller's fallback for any wrong JSON type.
 */
#include "panels/PanelCloud.h"

#include "core/EnvFile.h"
#include "core/Globals.h"
#include "platform/Http.h"

#include <QJsonDocument>
#include <QLocale>
#include <QUrl>
#include <cmath>

namespace PanelCloud {

std::optional<QString> seatToken()
{
    // The env file is read on every call, so a token written or removed while the app runs takes
    // effect on the next request.
    const QString token = readEnvFile(SEAT_ENV).value(QStringLiteral("PAVI_SEAT_TOKEN"));
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

std::optional<QJsonObject> object(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

bool send(const QByteArray &method, const QString &path, double timeout, const std::optional<QJsonObject> &body,
          Done done)
{
    const std::optional<QString> token = seatToken();
    // Without a token nothing is built or sent, and `done` never runs, so callers must check the
    // result before showing a pending state.
    if (!token)
        return false;
    Http::Request req;
    req.method = method;
    req.url = QUrl(API + path);
    req.timeout = timeout;
    // Account replies are small; a peer that sends more is cut off.
    req.maxBody = 4 * 1024 * 1024;
    req.headers << Http::Header("Authorization", "Bearer " + token->toUtf8());
    if (body) {
        req.headers << Http::Header("Content-Type", "application/json");
        req.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    // `done` is moved into the callback, and the `Reply` copies only the status and the parsed
    // object, never the raw body.
    Http::request(req, [done = std::move(done)](const Http::Response &r) {
        Reply reply;
        reply.status = r.status;
        reply.json = object(r.body);
        done(reply);
    });
    return true;
}

QString replyProblem(const Reply &reply, const QString &unreached, const QStringList &missing)
{
    if (reply.status == 0)
        return unreached;
    if (reply.status < 200 || reply.status > 299)
        return QStringLiteral("Hallix answered with an error (HTTP %1). Try again in a moment.").arg(reply.status);
    if (!reply.json)
        return QStringLiteral("Hallix answered, but its reply could not be read. Try again in a moment.");
    // Only the JSON boolean true passes: a `success` of 1 or "true" is treated as a refusal, and
    // the message is quoted when it is a string.
    if (reply.json->value(QStringLiteral("success")) != QJsonValue(true)) {
        const QString said = string(reply.json->value(QStringLiteral("message")));
        return QStringLiteral("Hallix did not give the details") +
               (said.isEmpty() ? QStringLiteral(". Try again in a moment.") : QStringLiteral(": ") + said);
    }
    if (missing.isEmpty())
        return {};
    // The names are joined as in prose: {"usage", "limits", "plan"} gives "usage, limits and
    // plan", {"usage", "plan"} gives "usage and plan", and a single name stands alone.
    QString parts = missing.first();
    for (qsizetype i = 1; i < missing.size(); ++i)
        parts += (i + 1 == missing.size() ? QStringLiteral(" and ") : QStringLiteral(", ")) + missing.at(i);
    return QStringLiteral("Hallix answered, but its reply lacks the ") + parts +
           QStringLiteral(" details. Try again later, or tell the Hallix team.");
}

std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Exact integers only, and only those a 64-bit count can hold.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9.0e15)
        return std::nullopt;
    return qint64(d);
}

qint64 integer(const QJsonValue &value, qint64 fallback)
{
    return integer(value).value_or(fallback);
}

QString string(const QJsonValue &value, const QString &fallback)
{
    return value.isString() ? value.toString() : fallback;
}

std::optional<QJsonObject> objectOf(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

QString grouped(qint64 number)
{
    QLocale locale;
    // The flag is cleared so grouping is shown even where the locale would omit it; with US
    // English, 1234567 becomes "1,234,567".
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(number);
}

} // namespace PanelCloud
