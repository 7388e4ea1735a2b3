/*
 * Builds and sends the HTTP calls to a client's ERP and turns each reply into one Answer: a JSON
 * object when the ERP accepted the call, otherwise an error sentence, along with the status and
 * whether the request may have arrived. call() joins a base from normalisedBase with the API path
 * and query. request() or requestJson() then picks the body. The shared send() sets headers and
 * limits, reads the reply and hands the Answer over on the main thread. call() finally swaps a few
 * statuses for fixed sentences.
 */
#include "erp/ErpClient.h"
#include "platform/Dispatch.h"
#include "platform/Http.h"

#include <QJsonDocument>

std::optional<QString> ErpClient::normalisedBase(const QString &raw)
{
    QString text = raw.trimmed();
    if (!text.contains(QLatin1String("://")))
        text.prepend(QStringLiteral("https://"));
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    if (text.endsWith(QLatin1String("/api/cli/v1")))
        text.chop(11);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()
        || !text.startsWith(QLatin1String("https://")))
        return std::nullopt;
    return text;
}

QByteArray ErpClient::formBody(const Form &form)
{
    QList<QByteArray> pairs;
    // Keys go in as UTF-8 without escaping; only values are percent-encoded, and the pairs are
    // joined with '&'.
    for (auto it = form.cbegin(); it != form.cend(); ++it)
        // Beyond the unreserved characters these stay as they are in a query;
        // "&=+?/" never do.
        pairs.append(it.key().toUtf8() + '=' + QUrl::toPercentEncoding(it.value(), "!$'()*,:;@"));
    return pairs.join('&');
}

namespace {

// One request with the headers every ERP-side call carries, and its answer
// read the one way: a JSON object, or a sentence.
void send(const QUrl &url, const std::optional<QString> &token, const QString &method, const QByteArray &contentType,
          const QByteArray &body, ErpClient::Done done)
{
    using Answer = ErpClient::Answer;
    Http::Request req;
    req.method = method.toUtf8();
    req.url = url;
    req.timeout = ErpClient::timeout;
    req.maxBody = ErpClient::maxAnswer;
    req.headers = {{"Accept", "application/json"}, {"X-Client", "Velto"}};
    // Tokens, pairing codes and a client's books go only where they were sent.
    req.credential = true;
    // Without a token no Authorization header is sent.
    if (token)
        req.headers.append(Http::Header("Authorization", "Bearer " + token->toUtf8()));
    // An empty content type means no body at all: request() passes one when neither a form nor
    // JSON is given, and the body argument is then ignored.
    if (!contentType.isEmpty()) {
        req.body = body;
        req.headers.append(Http::Header("Content-Type", contentType));
    }
    // This name is used in error sentences, so a URL without a host still gets a readable one.
    const QString host = url.host().isEmpty() ? QStringLiteral("the server") : url.host();
    Http::request(req, [host, done = std::move(done)](const Http::Response &r) {
        Answer a;
        a.status = r.status;
        a.mayHaveArrived = r.mayHaveArrived();
        std::optional<QJsonObject> json;
        // Only a JSON object is kept; an array, a scalar or unparsable text leaves json empty,
        // which on a 2xx status becomes the "was not JSON" error.
        if (!r.body.isEmpty()) {
            const QJsonDocument doc = QJsonDocument::fromJson(r.body);
            if (doc.isObject())
                json = doc.object();
        }
        const QString status = QString::number(r.status);
        bool failed = false;
        // There are three outcomes. No answer at all takes Http's own failure text. A 2xx is
        // success unless the object says "success": false. Any other status is a failure whose
        // sentence comes from the body.
        if (!r.answered()) {
            a.error = Http::failureText(host, r);
        } else if (r.status >= 200 && r.status <= 299) {
            const QJsonValue success = json ? json->value(QLatin1String("success")) : QJsonValue();
            if (json && success.isBool() && !success.toBool())
                failed = true;
            else if (json)
                a.json = json;
            else
                a.error = QStringLiteral("The answer from ") + host + QStringLiteral(" was not JSON (HTTP ") + status
                          + QStringLiteral(").");
        } else {
            failed = true;
        }
        if (failed) {
            // The sentence is the top-level "message" string, else error.message, else a generic
            // one. Example: a 422 with {"error":{"message":"Bad GSTIN"}} gives "Bad GSTIN"; a 502
            // with an HTML page gives "HTTP 502 from host.", the form that call() looks for on a
            // 404.
            const QJsonValue message = json ? json->value(QLatin1String("message")) : QJsonValue();
            const QJsonValue error = json ? json->value(QLatin1String("error")) : QJsonValue();
            const QJsonValue inner = error.isObject() ? error.toObject().value(QLatin1String("message")) : QJsonValue();
            if (message.isString())
                a.error = message.toString();
            else if (inner.isString())
                a.error = inner.toString();
            else
                a.error = QStringLiteral("HTTP ") + status + QStringLiteral(" from ") + host + QLatin1Char('.');
        }
        // Always later, on the main thread, whatever the transport did.
        Dispatch::onMain([done, a] { done(a); });
    });
}

} // namespace

void ErpClient::request(const QUrl &url, const std::optional<QString> &token, const QString &method,
                        const std::optional<Form> &form, const std::optional<QJsonObject> &json, Done done)
{
    // A form takes precedence over JSON when both are given; with neither, no body and no
    // Content-Type are sent.
    if (form)
        send(url, token, method, "application/x-www-form-urlencoded", formBody(*form), std::move(done));
    else if (json)
        send(url, token, method, "application/json", QJsonDocument(*json).toJson(QJsonDocument::Compact),
             std::move(done));
    else
        send(url, token, method, {}, {}, std::move(done));
}

void ErpClient::requestJson(const QUrl &url, const std::optional<QString> &token, const QString &method,
                            const QByteArray &jsonBody, Done done)
{
    // The bytes go out exactly as given, neither parsed nor re-serialised.
    send(url, token, method, "application/json", jsonBody, std::move(done));
}

void ErpClient::call(const QString &base, const QString &token, const QString &method, const QString &path,
                     const QMap<QString, QString> &query, const std::optional<Form> &form, Done done)
{
    // The path is appended as given, so it must already be URL-safe; query names and values are
    // fully percent-encoded.
    QUrl url(base + QStringLiteral("/api/cli/v1/") + path, QUrl::StrictMode);
    if (!query.isEmpty()) {
        QList<QByteArray> items;
        for (auto it = query.cbegin(); it != query.cend(); ++it) // a QMap walks in name order
            items.append(QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value()));
        url.setQuery(QString::fromLatin1(items.join('&')), QUrl::StrictMode);
    }
    // A bad address is answered at once on the caller's thread, with status 0 and no request made.
    if (!url.isValid() || url.scheme().isEmpty()) {
        done(Answer{std::nullopt, QStringLiteral("Bad ERP address."), 0});
        return;
    }
    request(url, token, method, form, std::nullopt, [done = std::move(done)](const Answer &a) {
        Answer out = a;
        const auto replace = [&](const QString &sentence) {
            out.json.reset();
            out.error = sentence;
        };
        // Three statuses get fixed sentences and lose any JSON. A 404 is replaced only when its
        // error is the generic "HTTP 404 …" sentence from send(), so a 404 whose body carried its
        // own message keeps that message.
        if (a.status == 429)
            replace(QStringLiteral("The ERP is rate-limiting (60 requests a minute). Wait a minute, and fetch larger "
                                   "pages rather than many small ones."));
        else if (a.status == 404 && a.error.value_or(QString()).startsWith(QLatin1String("HTTP 404")))
            replace(QStringLiteral("This ERP address does not have the Velto API (HTTP 404)."));
        else if (a.status == 401)
            replace(QStringLiteral("The client's approval has been removed or has expired. Nothing can be read until "
                                   "they approve again \u2014 the CA reconnects from Velto \u2192 Ledgora ERP\u2026."));
        done(out);
    });
}
