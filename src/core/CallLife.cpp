/*
 * Puts approval questions to the CA. ask moves the work onto the main thread, opens a dialog
 * bounded by kAnswerSeconds and withdraws it if the caller goes. It then reports one of four
 * outcomes. Tool::approved turns each outcome other than Yes into the call's answer.
 */
#include "core/CallLife.h"
#include "core/Tool.h"
#include "platform/Dialogs.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>

QString CallLife::unanswered(const QString &what)
{
    return QStringLiteral("The CA did not answer within %1 minutes. Nothing was ").arg(kAnswerMinutes) + what +
           QLatin1Char('.');
}

CallLife::Asked CallLife::ask(const std::shared_ptr<CallLife> &life, const std::function<bool()> &question)
{
    if (!Dispatch::isMainThread()) {
        // The question, its bound and the call's life all belong to the main thread.
        Asked asked = Asked::No;
        // The blocking connection holds this thread until the main thread returns, which keeps
        // capturing `asked` by reference valid.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { asked = ask(life, question); }, Qt::BlockingQueuedConnection);
        return asked;
    }
    Dialogs::Asking asking(kAnswerSeconds);
    // If the caller has already gone, the withdrawer runs at once.
    if (life)
        life->whenGone(asking.withdrawer());
    // No dialog is shown when the caller has already gone or there is no question; `yes` is then
    // false.
    const bool yes = !(life && life->gone()) && question && question();
    // A caller who went during the dialog counts as Gone even if the CA said yes, and this check
    // comes before the time-out one.
    if (life && life->gone()) {
        life->dropped();
        return Asked::Gone;
    }
    if (asking.end() == Dialogs::Asking::End::TimedOut)
        return Asked::Unanswered;
    return yes ? Asked::Yes : Asked::No;
}

bool Tool::approved(const Done &done, const std::function<bool()> &question, const QString &declined,
                    bool declinedIsError, const QString &what)
{
    switch (done.ask(question)) {
    case CallLife::Asked::Yes:
        return true;
    case CallLife::Asked::No:
        // Only a refusal may be a non-error; every path except Yes answers the call and returns
        // false.
        done(declined, declinedIsError);
        break;
    case CallLife::Asked::Unanswered:
        done(CallLife::unanswered(what), true);
        break;
    case CallLife::Asked::Gone:
        done(CallLife::kStoppedWaiting, true);
        break;
    }
    return false;
}
