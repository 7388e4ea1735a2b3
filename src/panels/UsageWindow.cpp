/*
 * Shows the seat's plan, usage limits and allowances in a fixed-size window. body_ holds a
 * vertical stack of rows, and orb_ shows the busy state while a request is out. reload sends the
 * account request, and render clears the stack and rebuilds every row from the reply, keeping it
 * in last_. A theme change calls repaint, which rebuilds the window's root and card around the
 * same body_ and orb_ and re-renders last_. If the request cannot be sent, a single "not signed
 * in" row replaces the rows.
 */
#include "panels/UsageWindow.h"

#include "core/Globals.h"
#include "panels/PanelCloud.h"
#include "platform/Desktop.h"
#include "ui/Busy.h"
#include "ui/PanelKit.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using PanelKit::fromBottom;

namespace {

// Window size; the card inside is inset 16 on each side, so 16 + 488 + 16 = 520 and 16 + 468 + 16
// = 500.
constexpr int kWidth = 520;
constexpr int kHeight = 500;
// The body's width inside the 488-wide card: 26 + 436 + 26 = 488. Rows and wrapped labels are
// fixed to it.
constexpr int kBodyWidth = 436;

QLabel *wrapping(const QString &text, qreal size, const QColor &color)
{
    QLabel *l = PanelKit::label(text, size, color);
    l->setWordWrap(true);
    l->setFixedWidth(kBodyWidth);
    return l;
}

} // namespace

UsageWindow::UsageWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Usage & Plan"));
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    setFixedSize(kWidth, kHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    body_ = new QWidget;
    stack_ = new QVBoxLayout(body_);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(14);
    stack_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Created before build, which only reparents and places it, along with body_.
    orb_ = new OrbView(QRect(0, 0, 18, 18));

    build();
    QPointer<UsageWindow> self(this);
    // The watcher is owned by the window. Its callback goes through a QPointer in case it fires
    // after the window is gone.
    watch_ = std::make_unique<PanelThemeWatch>(this, [self] {
        if (self)
            self->repaint();
    });
    // The first request goes out as soon as the window exists, so rows appear without a refresh.
    reload();
}

UsageWindow::~UsageWindow() = default;

void UsageWindow::build()
{
    PanelKit::prepare(this);
    // The previous root is kept so replaceRoot can swap it for the new one.
    QWidget *old = root_;
    QWidget *root = PanelKit::root(QSize(kWidth, kHeight));
    auto *card = new QWidget(root);
    const QRect cardFrame = fromBottom(kHeight, 16, 16, 488, 468);
    card->setGeometry(cardFrame);
    Theme::card(card, 14);
    // body_ and orb_ move onto the new card before the root is replaced, so the rows already in
    // body_ survive a rebuild.
    body_->setParent(card);
    body_->setGeometry(fromBottom(cardFrame.height(), 26, 22, 436, 424));
    orb_->setParent(card);
    // The orb spans x 446 to 464 of the card, across the right end of the body, which ends at 462.
    orb_->setGeometry(fromBottom(cardFrame.height(), 446, 428, 18, 18));
    orb_->retint();
    PanelKit::anchorChildren(root, QSize(kWidth, kHeight), {{card, cardFrame, 0, 0, 1, 1}});
    body_->show();
    orb_->show();
    card->show();
    PanelKit::replaceRoot(this, old, root);
    root_ = root;
}

void UsageWindow::repaint()
{
    build();
    // Re-rendering applies the new theme's colours. With no reply rendered, the rows already in
    // body_ (such as the not-signed-in line) stay as they are.
    if (last_)
        render(*last_);
}

void UsageWindow::reload()
{
    orb_->setBusy(true);
    QPointer<UsageWindow> self(this);
    // The callback checks self first, because the window may be closed before the 20-second
    // request answers.
    const bool sent = PanelCloud::send("GET", QStringLiteral("/cli/whoami"), 20, std::nullopt,
                                       [self](const PanelCloud::Reply &reply) {
                                           if (!self)
                                               return;
                                           self->orb_->setBusy(false);
                                           self->render(reply);
                                       });
    if (!sent) {
        // Nothing to ask without a seat: say so rather than spin for ever.
        orb_->setBusy(false);
        // Dropping last_ keeps a later repaint from bringing back an older account.
        last_.reset();
        // takeAt leaves the widgets alive, so each is deleted along with its layout item.
        while (QLayoutItem *item = stack_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        addRow(PanelKit::label(QStringLiteral("Not signed in to Hallix."), 12, Theme::muted()));
    }
}

void UsageWindow::openPlans()
{
    Desktop::openUrl(QUrl(API + QStringLiteral("/ca/cli")));
}

void UsageWindow::addRow(QWidget *row)
{
    stack_->addWidget(row, 0, Qt::AlignLeft);
    row->show();
}

QString UsageWindow::limitText(qint64 used, qint64 cap, const QString &reset)
{
    // With a cap below 1 an em dash stands for the cap. For example, used 1200 and cap 0 give the
    // grouped 1200 then " / —".
    const QString amount = PanelCloud::grouped(used) + QStringLiteral(" / ") +
                           (cap < 1 ? QStringLiteral("\u2014") : PanelCloud::grouped(cap));
    // A blank reset is treated like an empty one, so no trailing "resets" is shown.
    if (reset.trimmed().isEmpty())
        return amount;
    return amount + QStringLiteral("   \u00b7   resets ") + reset;
}

double UsageWindow::limitFraction(qint64 used, qint64 cap)
{
    // A cap below 1 means no bar fill, which also avoids dividing by zero.
    if (cap < 1)
        return 0;
    // Filled at most to 1: used 1250 with cap 5000 gives 0.25, and used 7500 gives 1.0.
    return std::min(1.0, double(used) / double(cap));
}

QWidget *UsageWindow::bar(const QString &label, qint64 used, qint64 cap, const QString &reset)
{
    auto *row = new QWidget;
    row->setFixedSize(kBodyWidth, 44);
    QLabel *name = PanelKit::label(label, 12.5, QFont::Medium, Theme::ink());
    name->setParent(row);
    name->setGeometry(fromBottom(44, 0, 24, 200, 16));
    // The usage text spans x 156 to 436, ending at the row's right edge, and is right-aligned
    // against it.
    QLabel *right = PanelKit::label(limitText(used, cap, reset), 11, Theme::muted());
    right->setParent(row);
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    right->setGeometry(fromBottom(44, 156, 24, 280, 16));
    QWidget *track = PanelKit::bar(kBodyWidth, 5, limitFraction(used, cap));
    track->setParent(row);
    // The 5-pixel track sits with 10 pixels below it: 44 - 10 - 5 = 29.
    track->move(0, 44 - 10 - 5);
    return row;
}

void UsageWindow::render(const PanelCloud::Reply &reply)
{
    using namespace PanelCloud;
    // Stored before any check, so a problem reply is also what repaint re-renders.
    last_ = reply;
    while (QLayoutItem *item = stack_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QJsonObject a = reply.json.value_or(QJsonObject{});
    const auto plan = objectOf(a.value(QStringLiteral("plan")));
    const auto usage = objectOf(a.value(QStringLiteral("usage")));
    const auto profile = objectOf(a.value(QStringLiteral("profile")));
    const auto seat = objectOf(a.value(QStringLiteral("seat")));
    QStringList missing;
    // Each of the four objects that is absent or not an object adds its name to missing, for the
    // problem text.
    for (const auto &[part, name] : {std::pair{plan.has_value(), QStringLiteral("plan")},
                                     std::pair{usage.has_value(), QStringLiteral("usage")},
                                     std::pair{profile.has_value(), QStringLiteral("profile")},
                                     std::pair{seat.has_value(), QStringLiteral("seat")}})
        if (!part)
            missing << name;
    const QString problem = PanelCloud::replyProblem(
        reply, QStringLiteral("Could not reach Hallix. Check your connection and try again."), missing);
    // When there is a problem, its text is the only row shown.
    if (!problem.isEmpty()) {
        addRow(wrapping(problem, 12, Theme::stampInk()));
        return;
    }

    const qint64 price = integer(plan->value(QStringLiteral("price_inr")), 0);
    // A price of 1 or more shows rupees per seat per month. An absent or zero price shows "free",
    // and a missing name shows "Trial".
    const QString priceText = price >= 1
                                  ? QStringLiteral("  \u00b7  \u20b9") + grouped(price) + QStringLiteral("/seat/month")
                                  : QStringLiteral("  \u00b7  free");
    QLabel *title = PanelKit::title(string(plan->value(QStringLiteral("name")), QStringLiteral("Trial")) + priceText);
    // Kept 24 narrower than the body, which clears the orb at the body's right end.
    title->setFixedWidth(kBodyWidth - 24);
    addRow(title);

    addRow(PanelKit::label(string(profile->value(QStringLiteral("name"))) + QStringLiteral(" \u00b7 ") +
                               string(profile->value(QStringLiteral("firm"))) + QStringLiteral(" \u00b7 device ") +
                               string(seat->value(QStringLiteral("device"))),
                           11.5, Theme::muted()));

    bool anyLimit = false;
    const QJsonValue limits = a.value(QStringLiteral("limits"));
    if (limits.isArray()) {
        const QJsonArray list = limits.toArray();
        // Bars are drawn only if every element is an object. A single non-object drops them all
        // and leads to the "Nothing used" line.
        const bool allObjects =
            std::all_of(list.begin(), list.end(), [](const QJsonValue &v) { return v.isObject(); });
        if (allObjects) {
            for (const QJsonValue &v : list) {
                const QJsonObject l = v.toObject();
                const bool session = string(l.value(QStringLiteral("key"))) == QStringLiteral("session");
                // The session row reads resets_in and gets an "in " prefix; other rows read
                // resets_when as given. A session "2 h" ends up as "resets in 2 h".
                const QString when = string(l.value(session ? QStringLiteral("resets_in") : QStringLiteral("resets_when")));
                const QString reset = session && !when.trimmed().isEmpty() ? QStringLiteral("in ") + when : when;
                addRow(bar(string(l.value(QStringLiteral("label"))), integer(l.value(QStringLiteral("used")), 0),
                           integer(l.value(QStringLiteral("cap")), 0), reset));
                anyLimit = true;
            }
        }
    }
    // This also covers an empty limits array, which passes the all-objects test but adds no row.
    if (!anyLimit)
        addRow(PanelKit::label(QStringLiteral("Nothing used on this seat yet."), 12, Theme::muted()));

    const qint64 requests =
        integer(objectOf(usage->value(QStringLiteral("month"))).value_or(QJsonObject{}).value(QStringLiteral("requests")), 0);
    addRow(wrapping(grouped(requests) + QStringLiteral(" requests this month  \u00b7  up to ") +
                        QString::number(integer(plan->value(QStringLiteral("rpm")), 40)) +
                        QStringLiteral(" per minute  \u00b7  ") +
                        QString::number(integer(plan->value(QStringLiteral("mails_per_day")), 0)) +
                        QStringLiteral(" mails and ") +
                        QString::number(integer(plan->value(QStringLiteral("wa_per_day")), 0)) +
                        QStringLiteral(" WhatsApp messages a day  \u00b7  ") +
                        QString::number(integer(plan->value(QStringLiteral("seats_included")), 1)) +
                        QStringLiteral(" seat(s)"),
                    11.5, Theme::ink2()));
    addRow(wrapping(QStringLiteral("Limits are per seat. The 5-hour window starts with your first message of a working "
                                   "stretch; the weekly windows count from when this seat first used Velto, not from "
                                   "Monday. When Pavi Smart's weekly cap runs out, switch the model picker to Pavi Lite "
                                   "and carry on."),
                    11, Theme::muted()));

    auto *buttons = new QWidget;
    auto *h = new QHBoxLayout(buttons);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto *plans = new QPushButton(PanelKit::asWritten(QStringLiteral("Plans & upgrade")));
    Theme::primaryButton(plans);
    plans->setFixedSize(150, 32);
    QPointer<UsageWindow> self(this);
    connect(plans, &QPushButton::clicked, this, [self] {
        // With onPlans unset, the button does nothing.
        if (self && self->onPlans)
            self->onPlans();
    });
    auto *refresh = new QPushButton(QStringLiteral("Refresh"));
    Theme::secondaryButton(refresh);
    refresh->setFixedSize(96, 32);
    connect(refresh, &QPushButton::clicked, this, [self] {
        // Refresh sends the same request as opening the window, and the next render replaces every
        // row, these buttons included.
        if (self)
            self->refreshNow();
    });
    h->addWidget(plans);
    h->addWidget(refresh);
    h->addStretch();
    addRow(buttons);
}
