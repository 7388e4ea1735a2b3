// The IRP's protocol: a sign-in sealed with NIC's public key and a fresh app
// key, answered with a token and a session key sealed with the app key; then
// one business call whose payload and reply are sealed with the session key.
// Nothing is kept between calls: every call signs in afresh.
#include "connectors/EInvoiceTools.h"
#include "platform/Http.h"
#include "platform/SecretStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <memory>

namespace {

// Messages handed back through the done callbacks. None of them includes any secret.
const QString kNoCredentials = QStringLiteral(
    "The e-invoicing credentials are not in the system keyring any more. Connect again with einvoice_connect.");
const QString kNoAppKey = QStringLiteral("Could not make a fresh key for the IRP sign-in, so nothing was sent.");
const QString kSignInNotSealed = QStringLiteral(
    "Could not encrypt the sign-in for the IRP. Check that NIC's public key is the one they publish, in PEM form.");
const QString kNoClientSecret = QStringLiteral("The client secret is not in the system keyring any more.");
const QString kRequestNotSealed = QStringLiteral("Could not encrypt the request for the IRP.");
const QString kBadAddress = QStringLiteral("The IRP address for this call is not valid, so nothing was sent.");

// Timeouts set on the sign-in request and on the business call; the business call gets the longer
// one.
constexpr double kSignInTimeout = 45;
constexpr double kCallTimeout = 60;

// Secrets shorter than this are not searched for in answers: replacing every
// "1" of an answer would wreck it, and no real secret is that short.
constexpr qsizetype kShortestScrubbed = 4;
// The replacement text for each secret found in an answer.
const QString kHidden = QStringLiteral("(hidden)");

// Replaces every occurrence of each long-enough secret, in list order. With the secret "s3cr3t",
// "token s3cr3t" becomes "token (hidden)", while a three-character secret is left in place.
QString scrub(QString text, const QStringList &secrets)
{
    for (const QString &s : secrets)
        if (s.size() >= kShortestScrubbed)
            text.replace(s, kHidden);
    return text;
}

// Walks the whole JSON value and scrubs object keys as well as string values. Numbers, booleans
// and null pass through unchanged.
QJsonValue scrub(const QJsonValue &v, const QStringList &secrets)
{
    if (v.isString())
        return scrub(v.toString(), secrets);
    if (v.isArray()) {
        QJsonArray out;
        for (const QJsonValue &item : v.toArray())
            out.append(scrub(item, secrets));
        return out;
    }
    if (v.isObject()) {
        QJsonObject out;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            out.insert(scrub(it.key(), secrets), scrub(it.value(), secrets));
        return out;
    }
    return v;
}

// Only fully valid Base64 decodes. Any bad character gives nullopt rather than a partial result.
std::optional<QByteArray> strictBase64(const QString &text)
{
    const auto r = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64Encoding
                                                                    | QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns what is not Latin-1 into "?", which the decoder refuses.
    if (!r)
        return std::nullopt;
    return r.decoded;
}

// A body that is not JSON, or is JSON but not an object, gives nullopt. Callers treat both cases
// as unreadable.
std::optional<QJsonObject> jsonObject(const QByteArray &body)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QString unreadable(int status)
{
    return QStringLiteral("The IRP answered HTTP ") + QString::number(status)
           + QStringLiteral(" with something Velto could not read.");
}

QString unreachable(const Http::Response &r)
{
    return Http::failureText(QStringLiteral("the IRP"), r);
}

Http::Header header(const char *name, const QString &value)
{
    return {QByteArray(name), value.toUtf8()};
}

} // namespace

// Prefers ErrorDetails as an array of objects, each turned into "code message" and joined with ";
// ". For example, [{"ErrorCode":"E1","ErrorMessage":"bad date"}] gives "E1 bad date". If any entry
// is not an object, it falls back to ErrorDetails as text, then to Status, then to a fixed phrase.
QString EInvoiceTools::irpError(const QJsonObject &reply)
{
    const QJsonValue details = reply.value(QLatin1String("ErrorDetails"));
    if (details.isArray()) {
        QStringList pieces;
        bool objects = true;
        for (const QJsonValue &entry : details.toArray()) {
            if (!entry.isObject()) {
                objects = false;
                break;
            }
            const QJsonObject e = entry.toObject();
            const QString code = e.value(QLatin1String("ErrorCode")).toString();
            QString message = e.value(QLatin1String("ErrorMessage")).toString();
            // The message is read from ErrorMessage, or from error_message when ErrorMessage is
            // not a string.
            if (!e.value(QLatin1String("ErrorMessage")).isString())
                message = e.value(QLatin1String("error_message")).toString();
            QStringList parts;
            if (!code.isEmpty())
                parts << code;
            if (!message.isEmpty())
                parts << message;
            pieces << parts.join(QLatin1Char(' '));
        }
        if (objects && !pieces.isEmpty())
            return pieces.join(QStringLiteral("; "));
    }
    if (details.isString() && !details.toString().isEmpty())
        return details.toString();
    const QJsonValue status = reply.value(QLatin1String("Status"));
    if (status.isString())
        return QStringLiteral("status ") + status.toString();
    return QStringLiteral("no reason given");
}

void EInvoiceTools::authenticate(const EInvoiceConnection &c, SignInDone done)
{
    // All three stored values are needed. If any is missing, done gets only the error and an empty
    // secrets list.
    const std::optional<QString> password = SecretStore::get(SERVICE, QStringLiteral("password"));
    const std::optional<QString> clientSecret = SecretStore::get(SERVICE, QStringLiteral("client_secret"));
    const std::optional<QString> publicKey = SecretStore::get(SERVICE, QStringLiteral("nic_public_key"));
    if (!password || !clientSecret || !publicKey) {
        done({}, {}, kNoCredentials, {});
        return;
    }
    // The sign-in must never go out under a key that is not fresh and random.
    const std::optional<QByteArray> appKey = appKeyBytes();
    if (!appKey) {
        done({}, {}, kNoAppKey, {});
        return;
    }
    const QString appKeyText = QString::fromLatin1(appKey->toBase64());
    // Every secret used or learnt in the exchange is collected here and handed to done on every
    // later path, so the caller can hide them from what it passes on.
    QStringList secrets{*password, *clientSecret, appKeyText};

    const QJsonObject signIn{{QStringLiteral("UserName"), c.username},
                             {QStringLiteral("Password"), *password},
                             {QStringLiteral("AppKey"), appKeyText},
                             {QStringLiteral("ForceRefreshAccessToken"), false}};
    // The sign-in JSON is sealed with NIC's public key and sent Base64 encoded inside {"Data":
    // ...}.
    const std::optional<QByteArray> sealed = rsa(QJsonDocument(signIn).toJson(QJsonDocument::Compact), *publicKey);
    if (!sealed) {
        done({}, {}, kSignInNotSealed, secrets);
        return;
    }
    Http::Request req;
    req.method = "POST";
    // StrictMode and the validity check stop a malformed address before any credential is sent.
    req.url = QUrl(c.base() + QStringLiteral("/eivital/v1.04/auth"), QUrl::StrictMode);
    if (!req.url.isValid()) {
        done({}, {}, kBadAddress, secrets);
        return;
    }
    req.timeout = kSignInTimeout;
    req.headers = {{"Content-Type", "application/json"},
                   header("client_id", c.clientId),
                   header("client_secret", *clientSecret),
                   header("gstin", c.gstin)};
    req.body = QJsonDocument(QJsonObject{{QStringLiteral("Data"), QString::fromLatin1(sealed->toBase64())}})
                   .toJson(QJsonDocument::Compact);

    // The app key is captured by value and used only to open the session key in the reply.
    Http::request(req, [appKey = *appKey, secrets, done = std::move(done)](const Http::Response &r) mutable {
        if (!r.answered()) {
            done({}, {}, unreachable(r), secrets);
            return;
        }
        const std::optional<QJsonObject> reply = jsonObject(r.body);
        if (!reply) {
            done({}, {}, unreadable(r.status), secrets);
            return;
        }
        const QJsonObject data = reply->value(QLatin1String("Data")).toObject();
        const QJsonValue token = data.value(QLatin1String("AuthToken"));
        const QJsonValue sekText = data.value(QLatin1String("Sek"));
        // Success needs AuthToken and Sek as strings, Sek as strict Base64, and Sek opening under
        // the app key. If any step fails, control falls through to a refusal built from the
        // reply's error fields.
        if (token.isString() && sekText.isString()) {
            secrets << token.toString() << sekText.toString();
            if (const auto sealedSek = strictBase64(sekText.toString()))
                if (const auto sek = aes(*sealedSek, appKey, false)) {
                    // The opened session key is also added in Base64 form, so it is hidden if the
                    // IRP echoes it back.
                    secrets << QString::fromLatin1(sek->toBase64());
                    done(token.toString(), *sek, {}, secrets);
                    return;
                }
        }
        done({}, {}, QStringLiteral("The IRP refused the sign-in: ") + irpError(*reply), secrets);
    });
}

void EInvoiceTools::call(const EInvoiceConnection &c, const QString &path, const QByteArray &method,
                         const std::optional<QJsonValue> &payload, const QMap<QString, QString> &query, CallDone done)
{
    // Whatever the IRP puts in its answers, no secret of this exchange goes on.
    auto finish = [done = std::move(done)](const std::optional<QJsonObject> &reply, const QString &error,
                                           const QStringList &secrets) {
        // Every result goes through scrub with the secrets gathered so far: a reply is scrubbed
        // field by field, an error as text.
        if (reply)
            done(scrub(QJsonValue(*reply), secrets).toObject(), {});
        else
            done(std::nullopt, scrub(error, secrets));
    };
    // Each call signs in first. The business request is built only after a token and session key
    // have come back.
    authenticate(c, [c, path, method, payload, query, finish](const QString &token, const QByteArray &sek,
                                                              const QString &error, QStringList secrets) {
        if (!error.isEmpty()) {
            finish(std::nullopt, error, secrets);
            return;
        }
        // The client secret is read again because authenticate does not pass it on. If it has gone
        // from the keyring between the two reads, that is reported on its own.
        const std::optional<QString> clientSecret = SecretStore::get(SERVICE, QStringLiteral("client_secret"));
        if (!clientSecret) {
            finish(std::nullopt, kNoClientSecret, secrets);
            return;
        }
        secrets << *clientSecret;

        // Names and values are percent-encoded and joined in the map's sorted order; {a: "x y", b:
        // "1"} gives "?a=x%20y&b=1".
        QString address = c.base() + path;
        if (!query.isEmpty()) {
            // QMap keeps the names sorted.
            QStringList items;
            for (auto it = query.begin(); it != query.end(); ++it)
                items << QString::fromLatin1(QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value()));
            address += QLatin1Char('?') + items.join(QLatin1Char('&'));
        }
        Http::Request req;
        req.method = method;
        req.url = QUrl(address, QUrl::StrictMode);
        if (!req.url.isValid()) {
            finish(std::nullopt, kBadAddress, secrets);
            return;
        }
        req.timeout = kCallTimeout;
        req.headers = {{"Content-Type", "application/json"},
                       header("client_id", c.clientId),
                       header("client_secret", *clientSecret),
                       header("Gstin", c.gstin),
                       header("user_name", c.username),
                       header("AuthToken", token)};
        // Only an object or array payload is sealed with the session key. Any other JSON kind
        // leaves sealed empty, and the call stops with kRequestNotSealed. With no payload, the
        // body is left unset.
        if (payload) {
            std::optional<QByteArray> sealed;
            if (payload->isObject())
                sealed = aes(QJsonDocument(payload->toObject()).toJson(QJsonDocument::Compact), sek, true);
            else if (payload->isArray())
                sealed = aes(QJsonDocument(payload->toArray()).toJson(QJsonDocument::Compact), sek, true);
            if (!sealed) {
                finish(std::nullopt, kRequestNotSealed, secrets);
                return;
            }
            req.body = QJsonDocument(QJsonObject{{QStringLiteral("Data"), QString::fromLatin1(sealed->toBase64())}})
                           .toJson(QJsonDocument::Compact);
        }
        // Any method other than GET counts as a write. If a write fails after it may have reached
        // the IRP, the error warns against retrying without checking the portal.
        const bool write = method != "GET";
        Http::request(req, [sek, secrets, finish, write](const Http::Response &r) {
            if (!r.answered()) {
                QString error = unreachable(r);
                if (write && r.mayHaveArrived())
                    error += QStringLiteral(" The request was sent and the IRP may have carried it out: check on the "
                                            "IRP portal before trying again.");
                finish(std::nullopt, error, secrets);
                return;
            }
            const std::optional<QJsonObject> reply = jsonObject(r.body);
            if (!reply) {
                finish(std::nullopt, unreadable(r.status), secrets);
                return;
            }
            // A reply counts as success only if Data is strict Base64 text that opens under the
            // session key into a JSON object. Otherwise the reply's error fields explain the
            // refusal.
            const QJsonValue data = reply->value(QLatin1String("Data"));
            if (data.isString())
                if (const auto sealed = strictBase64(data.toString()))
                    if (const auto plain = aes(*sealed, sek, false))
                        if (const auto object = jsonObject(*plain)) {
                            finish(*object, {}, secrets);
                            return;
                        }
            finish(std::nullopt, QStringLiteral("The IRP refused it: ") + irpError(*reply), secrets);
        });
    });
}
