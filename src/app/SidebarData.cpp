/*
 * Turns an account reply into the strings and the usage fraction the sidebar shows, then applies
 * them and other data changes to the Sidebar's widgets. accountView reads the profile, plan,
 * wallet and limits objects. When there is no profile object, it falls back to the seat file's
 * email. setAccount paints the result and rebuilds the list only when the Wallet row comes or
 * goes. setFolders and refreshSessions replace folders or session rows, then either resync the
 * existing rows or rebuild everything. A session reply that arrives after the sidebar is gone is
 * dropped.
 */
#include "app/SidebarData.h"
#include "app/Sidebar.h"
#include "core/EnvFile.h"
#include "core/Globals.h"

#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <cmath>

namespace SidebarData {

namespace {

// Returns the string under key, or an empty string when the value is missing or is not a string,
// so callers treat both cases alike.
QString text(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

// A JSON number that is a whole number; anything else counts as absent.
std::optional<qint64> integer(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // Rejects NaN, infinities, fractions and magnitudes past 9e15, which keeps the value in the
    // range where doubles hold every whole number exactly. For example, 42.0 gives 42 and 42.5
    // gives nothing.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15)
        return std::nullopt;
    return qint64(d);
}

} // namespace

QString firstCharacterUpper(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Cuts at the first grapheme boundary rather than the first code unit, so a letter with
    // combining marks or a surrogate pair stays whole. If the finder reports no boundary, one unit
    // is taken.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : 1).toUpper();
}

QString planText(const QJsonObject &plan, const QLocale &locale)
{
    const QJsonValue name = plan.value(QStringLiteral("name"));
    // A missing or non-string name becomes "Trial", and the whole name is uppercased.
    QString out = (name.isString() ? name.toString() : QStringLiteral("Trial")).toUpper();
    const qint64 price = integer(plan.value(QStringLiteral("price_inr"))).value_or(0);
    // Only a whole price of at least 1 adds the suffix. For example, name "pro" with price_inr 499
    // gives "PRO · ₹499/mo", while 0, absent, fractional or negative prices leave just "PRO".
    if (price >= 1)
        out += QStringLiteral(" \u00B7 \u20B9") + locale.toString(price) + QStringLiteral("/mo");
    return out;
}

AccountView accountView(const std::optional<QJsonObject> &account, const QMap<QString, QString> &seatEnv,
                        const QLocale &locale)
{
    AccountView v;
    // Without a profile object, the view carries only a name: the seat file's email, otherwise
    // "Signed in". hasProfile stays false, so setAccount leaves every other row as it was.
    if (!account || account->isEmpty() || !account->value(QStringLiteral("profile")).isObject()) {
        const auto email = seatEnv.constFind(QStringLiteral("PAVI_SEAT_EMAIL"));
        v.name = email != seatEnv.constEnd() ? email.value() : QStringLiteral("Signed in");
        return v;
    }
    v.hasProfile = true;
    const QJsonObject profile = account->value(QStringLiteral("profile")).toObject();
    const QString name = text(profile, QStringLiteral("name"));
    const QString email = text(profile, QStringLiteral("email"));
    const QString firm = text(profile, QStringLiteral("firm"));
    // Both the name line and the firm line fall back to the email, so a profile holding only an
    // email shows it twice.
    v.name = name.isEmpty() ? email : name;
    if (!v.name.isEmpty())
        v.initial = firstCharacterUpper(v.name);
    v.firm = firm.isEmpty() ? email : firm;

    const QJsonValue plan = account->value(QStringLiteral("plan"));
    if (plan.isObject())
        v.plan = planText(plan.toObject(), locale);

    const QJsonValue wallet = account->value(QStringLiteral("wallet"));
    // The wallet line needs a string balance. payg_ai true appends the pay-as-you-go note, and
    // anything else, including absent, appends the Recharge prompt.
    if (wallet.isObject() && wallet.toObject().value(QStringLiteral("balance")).isString()) {
        const QJsonObject w = wallet.toObject();
        const bool payg = w.value(QStringLiteral("payg_ai")).toBool(false);
        v.wallet = QStringLiteral(" Wallet ") + w.value(QStringLiteral("balance")).toString() +
                   (payg ? QStringLiteral(" \u00B7 pay as you go on") : QStringLiteral(" \u00B7 Recharge"));
    }

    // The limit nearest its end; the first of equals wins. An array holding
    // anything but objects counts as no limits.
    QJsonArray limits = account->value(QStringLiteral("limits")).toArray();
    for (const QJsonValue &l : limits)
        if (!l.isObject()) {
            limits = {};
            break;
        }
    std::optional<QJsonObject> chosen;
    qint64 best = 0;
    for (const QJsonValue &l : limits) {
        const QJsonObject o = l.toObject();
        const qint64 pct = integer(o.value(QStringLiteral("pct"))).value_or(0);
        // The first object is always taken, even at 0%, and a later one replaces it only when
        // strictly greater. A missing or non-integer pct counts as 0.
        if (!chosen || pct > best) {
            chosen = o;
            best = pct;
        }
    }
    // Clamps the percentage to a 0..1 fraction: 37 gives 0.37, 250 gives 1.0 and -5 gives 0.0.
    v.usagePct = std::clamp(double(best) / 100.0, 0.0, 1.0);
    // For example, label "Monthly" at 37 gives "Monthly · 37% used". No limits, or a chosen limit
    // without a string label, gives "No usage yet".
    if (chosen && chosen->value(QStringLiteral("label")).isString())
        v.usageText = chosen->value(QStringLiteral("label")).toString() + QStringLiteral(" \u00B7 ") +
                      QString::number(best) + QStringLiteral("% used");
    else
        v.usageText = QStringLiteral("No usage yet");
    return v;
}

} // namespace SidebarData

// --- the sidebar's data operations ---------------------------------------------------------

void Sidebar::setFolders(const QStringList &folders, const QString &current)
{
    folders_ = folders;
    // Only a change of folder resets paging to the first page and refilters. The strip is rebuilt
    // either way because the folder list itself may differ.
    if (current != currentDir_) {
        currentDir_ = current;
        shownLimit_ = kSessionPage;
        filterSessions();
    }
    // A new session needs a folder, so the button is disabled while none is current.
    newBtn_->setEnabled(!current.isEmpty());
    rebuild();
}

void Sidebar::setCurrentSession(const QString &id)
{
    // The same id again is a no-op, which avoids a resync.
    if (id == currentSession_)
        return;
    currentSession_ = id;
    // Only the rows' marks change.
    syncSessions(false);
}

void Sidebar::refreshSessions(int enginePort, std::function<void()> done)
{
    // No address can be formed outside 1..65535.
    if (enginePort < 1 || enginePort > 65535)
        return;
    // The reply may arrive after the sidebar is destroyed; the guard turns that into a no-op, and
    // done is then never called.
    QPointer<Sidebar> self(this);
    EngineApi::listSessions(enginePort, currentDir_, [self, done = std::move(done)](const QList<SessionRow> &rows) {
        if (!self)
            return;
        // Refreshes are neither merged nor cancelled: the last reply wins.
        // Only the session rows change.
        self->sessions_ = rows;
        self->filterSessions();
        // Once the session header exists, the rows are synced in place and fitDocument is given
        // the current scroll offset to keep the view where it was. Before that, only a full
        // rebuild can create them.
        if (self->sessionsHeader_) {
            self->syncSessions(false);
            self->fitDocument(self->scroll_->verticalScrollBar()->value());
        } else {
            self->rebuild();
        }
        // done runs after the widgets reflect the new rows.
        if (done)
            done();
    });
}

void Sidebar::setAccount(const std::optional<QJsonObject> &account)
{
    const auto hasWallet = [](const std::optional<QJsonObject> &a) {
        return a && a->value(QStringLiteral("wallet")).isObject();
    };
    // The Wallet row follows the account at once: the list is rebuilt when
    // the row comes or goes (a refresh no longer rebuilds it).
    const bool walletRowChanged = hasWallet(account_) != hasWallet(account);
    account_ = account;
    const SidebarData::AccountView v = SidebarData::accountView(account, readEnvFile(SEAT_ENV));
    nameLabel_->setText(v.name);
    // Signed in: the account menu is there, whatever the reply held.
    chev_->show();
    // Without a profile, only the name and the chevron change; the usage, firm, plan and wallet
    // rows keep their earlier values.
    if (!v.hasProfile)
        return;
    usageTrack_->show();
    // initial is set only for a non-empty name, so an empty profile keeps the previous letter.
    if (v.initial) {
        initial_ = *v.initial;
        paintChrome();
    }
    firmLabel_->setText(v.firm);
    if (v.plan) {
        planLabel_->setText(*v.plan);
        sizePlanChip();
    }
    // The wallet button's visibility is compared before and after, because a rebuild is needed
    // whenever the row appears or disappears.
    const bool wasHidden = walletBtn_->isHidden();
    walletTitle_ = v.wallet.value_or(QString());
    walletBtn_->setHidden(!v.wallet);
    paintWallet();
    if (wasHidden != walletBtn_->isHidden() || walletRowChanged)
        rebuild();
    usagePct_ = v.usagePct;
    paintUsage();
    usageText_->setText(v.usageText);
}
