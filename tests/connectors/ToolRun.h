#pragma once
// Runs one connector tool to its single answer, waiting on the event loop.
#include "core/Tool.h"
#include "platform/Dispatch.h"
#include "support/TestKit.h"

#include <QJsonDocument>
#include <memory>

namespace ConnectorTest {

struct Reply {
    QString text;
    bool isError = false;
    QJsonObject json() const { return QJsonDocument::fromJson(text.toUtf8()).object(); }
};

inline Reply runTool(const ToolFamily &family, const QString &name, const QJsonObject &args = {})
{
    struct State {
        Reply reply;
        int calls = 0;
    };
    auto state = std::make_shared<State>();
    family.call(name, args, [state](const QString &text, bool isError) {
        state->reply = Reply{text, isError};
        ++state->calls;
    });
    EXPECT_TRUE(TestKit::waitFor([state] { return state->calls > 0; }, 20000)) << name.toStdString();
    TestKit::spin(5);
    EXPECT_EQ(state->calls, 1) << "exactly one answer to " << name.toStdString();
    return state->reply;
}

// A tool's question the CA leaves open (see TestKit::QuestionsLeftOpen): it
// closes by itself once its ten minutes pass (the time scale shrinks them to
// 0.3 s here), or, with `callerGoes`, when the caller stops waiting as it
// shows. What the tool answered and how many questions were shown and closed.
struct LeftOpen {
    Reply reply;
    qsizetype shown = 0;
    int closed = 0;
};

inline LeftOpen runLeftOpen(const ToolFamily &family, const QString &name, const QJsonObject &args, bool callerGoes)
{
    auto life = std::make_shared<CallLife>();
    TestKit::QuestionsLeftOpen ca([&] {
        if (callerGoes)
            life->end();
    });
    const double scale = Dispatch::timeScale;
    Dispatch::timeScale = callerGoes ? 1.0 : 0.0005;
    auto reply = std::make_shared<std::optional<Reply>>();
    family.call(name, args, Tool::Done([reply](const QString &text, bool isError) { *reply = Reply{text, isError}; }, life));
    EXPECT_TRUE(TestKit::waitFor([reply] { return reply->has_value(); }, 20000)) << name.toStdString();
    Dispatch::timeScale = scale;
    return {reply->value_or(Reply{"(no answer)", true}), ca.shown.size(), ca.closed};
}

} // namespace ConnectorTest
