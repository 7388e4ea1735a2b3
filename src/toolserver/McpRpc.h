#pragma once
// The JSON-RPC side of the tool server: one MCP message in, its answer out.
// It holds nothing between messages; the tool table and the tool calls come
// from the server that uses it.
#include "toolserver/McpHttp.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

namespace McpRpc {

// No body: "202 Accepted"; a body: "200 OK" with it.
using Reply = std::function<void(const McpHttp::Body &body)>;
// A tool's result object, handed over once, from any thread.
using ToolDone = std::function<void(const QJsonObject &result)>;

// One tools/call as it arrived.
struct Call {
    QString name;
    QJsonObject args;
    QJsonValue id;              // the request's id
    QString session;            // the session the request named; empty when none
    McpHttp::WhenGone whenGone; // hears that the caller stopped waiting
};

struct Tools {
    // The tools/list result ({"tools": [...]}) as compact JSON text. It is the
    // same for every request, so a server serialises it once and keeps it.
    std::function<QByteArray()> list;
    std::function<void(const Call &call, ToolDone done)> call;
    // A notifications/cancelled: the client of that session no longer waits
    // for that request.
    std::function<void(const QString &session, const QJsonValue &requestId)> cancelled;
};

// A new session's id for an initialize: 32 characters from 0-9 and a-f from
// the system's secure random generator, so no other client can name it;
// empty when the generator fails (the client then goes without one).
QString newSession();

// The initialize result: the client's protocol version when the server
// speaks it (else the server's latest), the server's name and the standing
// instructions.
QJsonObject initializeResult(const QJsonObject &params);

// The tools/list result object for a list of tool definitions, serialised.
QByteArray listResult(const QJsonArray &tools);

// A response with a result given as JSON text, the request's id spliced in:
// the same text the object {jsonrpc, id, result} serialises to.
QByteArray response(const QJsonValue &id, const QByteArray &result);

// Answers one message (an object) that came in the given session (empty:
// none). A notification and a client's response are only acknowledged; a
// message without a method is an invalid request; initialize opens a new
// session; tools/call answers when the tool does.
void answer(const QJsonObject &message, const Tools &tools, const Reply &reply,
            const McpHttp::WhenGone &whenGone = [](std::function<void()>) {}, const QString &session = {});

} // namespace McpRpc
