#include "toolserver/McpRpc.h"
#include "platform/Crypto.h"

#include <QJsonDocument>

namespace McpRpc {

QByteArray listResult(const QJsonArray &tools)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("tools"), tools}}).toJson(QJsonDocument::Compact);
}

QByteArray response(const QJsonValue &id, const QByteArray &result)
{
    // Any JSON value serialises as it would inside the object: as the one
    // element of an array, without the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact);
    const QByteArrayView idText = QByteArrayView(wrapped).sliced(1, wrapped.size() - 2);
    // The members in the order the serialiser writes an object's: sorted.
    QByteArray out;
    out.reserve(result.size() + idText.size() + 40);
    out.append("{\"id\":");
    out.append(idText);
    out.append(",\"jsonrpc\":\"2.0\",\"result\":");
    out.append(result);
    out.append('}');
    return out;
}

QJsonObject initializeResult(const QJsonObject &params)
{
    // The client's version when this server speaks it, else the latest it
    // speaks: the client then decides whether it can go on.
    const QString asked = params.value(QStringLiteral("protocolVersion")).toString();
    return QJsonObject{
        {QStringLiteral("protocolVersion"),
         McpHttp::kProtocolVersions.contains(asked) ? asked : McpHttp::kProtocolVersions.first()},
        {QStringLiteral("capabilities"),
         QJsonObject{{QStringLiteral("tools"), QJsonObject{{QStringLiteral("listChanged"), false}}}}},
        {QStringLiteral("serverInfo"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("velto-browser")},
                     {QStringLiteral("version"), QStringLiteral("1.0.0")}}},
        {QStringLiteral("instructions"),
         QStringLiteral("The Velto browser window on this computer. Read, download and pre-fill on Indian government "
                        "portals. Never submit, pay, or enter an OTP — hand back to the CA at the review screen.")},
    };
}

QString newSession()
{
    const std::optional<QByteArray> bytes = Crypto::randomBytes(16);
    return bytes ? QString::fromLatin1(bytes->toHex()) : QString();
}

void answer(const QJsonObject &message, const Tools &tools, const Reply &reply, const McpHttp::WhenGone &whenGone,
            const QString &session)
{
    const bool hasId = message.contains(QStringLiteral("id"));
    const QJsonValue id = message.value(QStringLiteral("id"));
    const QJsonValue methodValue = message.value(QStringLiteral("method"));
    if (!methodValue.isString()) {
        // A client's answer to a request of ours is taken and left; the
        // server sends none, so there is nothing to match it with.
        if (hasId && !message.contains(QStringLiteral("method")) &&
            (message.contains(QStringLiteral("result")) || message.contains(QStringLiteral("error")))) {
            reply(McpHttp::Body());
            return;
        }
        const QJsonObject error =
            McpHttp::rpcError(-32600, QStringLiteral("Invalid request: no method"), hasId ? id : QJsonValue::Null);
        // Without an id the client has nothing to match the error with.
        reply(hasId ? McpHttp::Body(error) : McpHttp::Body(error).withStatus("400 Bad Request"));
        return;
    }
    // A notification (no "id"; a null id counts as one) is only acknowledged.
    if (!hasId) {
        if (methodValue.toString() == QLatin1String("notifications/cancelled") && tools.cancelled) {
            const QJsonObject params = message.value(QStringLiteral("params")).toObject();
            if (params.contains(QStringLiteral("requestId")))
                tools.cancelled(session, params.value(QStringLiteral("requestId")));
        }
        reply(McpHttp::Body());
        return;
    }
    const QString method = methodValue.toString();
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();

    auto respond = [id](const QString &key, const QJsonValue &value) {
        return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), id}, {key, value}};
    };
    const QString result = QStringLiteral("result");

    if (method == QLatin1String("initialize")) {
        // Each client gets its own session: its cancels name only its own calls.
        reply(McpHttp::Body(respond(result, initializeResult(params))).withSession(newSession()));
    } else if (method == QLatin1String("ping")) {
        reply(respond(result, QJsonObject()));
    } else if (method == QLatin1String("tools/list")) {
        // The list is long and never changes: only the id is new.
        reply(McpHttp::Body::serialised(response(id, tools.list())));
    } else if (method == QLatin1String("tools/call")) {
        const QJsonValue name = params.value(QStringLiteral("name"));
        // The reply waits for the tool, however long it takes.
        tools.call(Call{name.isString() ? name.toString() : QString(),
                        params.value(QStringLiteral("arguments")).toObject(), id, session, whenGone},
                   [reply, respond, result](const QJsonObject &toolResult) { reply(respond(result, toolResult)); });
    } else {
        reply(McpHttp::rpcError(-32601, QStringLiteral("Method not found: ") + method, id));
    }
}

} // namespace McpRpc
