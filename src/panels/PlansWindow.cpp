/*
 * Shows the plans window: one card per plan from GET /cli/plans, with a status line under the
 * cards. `reload` stores the plan list, the current code and any pending request, then builds the
 * cards. `repaint` rebuilds the whole root on a theme change from the cached list without a
 * request. Each card carries its plan code in its buttons' object name. `buy` asks through a hook,
 * posts /cli/checkout and opens the returned web page. `request` posts /cli/upgrade and then
 * reloads. Every async callback holds `QPointer`s, because the window or the button can be gone
 * before the reply arrives.
 */
#include "panels/PlansWindow.h"

#include "panels/PanelCloud.h"
#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "ui/PanelKit.h"
#include "ui/Theme.h"
#include "ui/ViewLayer.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

using PanelKit::fromBottom;

namespace {

constexpr int kWidth = 760;
constexpr int kHeight = 530;
// The same height is handed to `fromBottom` for every frame on a card, so all card frames follow
// it.
constexpr int kCardHeight = 350;


// Accepts `is_buyable` as a boolean or as the exact integer 1. A missing key, 0, a string "1" or
// 1.5 all count as not buyable, because `integer` gives none or another value.
bool isBuyable(const QJsonObject &plan)
{
    const QJsonValue v = plan.value(QStringLiteral("is_buyable"));
    if (v.isBool())
        return v.toBool();
    return PanelCloud::integer(v) == 1;
}

QString codeOf(const QJsonObject &plan)
{
    return PanelCloud::string(plan.value(QStringLiteral("code")));
}

// The tint is the fill at 12% opacity, and the corner radius of 13 is half of the 26 px height,
// which rounds the ends fully.
QWidget *chip(const QString &text, const QColor &fill, const QColor &ink, QWidget *card)
{
    auto *chip = new QWidget(card);
    chip->setGeometry(fromBottom(kCardHeight, 16, 22, 136, 26));
    QColor soft = fill;
    soft.setAlphaF(0.12f);
    ViewLayer::of(chip)->background = soft;
    ViewLayer::of(chip)->cornerRadius = 13;
    ViewLayer::of(chip)->apply();
    QLabel *l = PanelKit::label(text, 10.5, QFont::Bold, ink);
    l->setParent(chip);
    l->setAlignment(Qt::AlignCenter);
    l->setGeometry(fromBottom(26, 0, 5, 136, 16));
    return chip;
}

// A modal question with a form under the text and two buttons.
QDialog *question(const QString &message, const QString &text, const QString &accept, QWidget *accessory)
{
    // The dialog has no parent, so the caller owns it. Adding `accessory` to the layout reparents
    // it into the dialog, so it is deleted along with the dialog.
    auto *d = new QDialog;
    d->setWindowTitle(message);
    auto *v = new QVBoxLayout(d);
    QLabel *m = PanelKit::label(message, 13, QFont::Bold, Theme::ink());
    QLabel *t = PanelKit::label(text, 11.5, Theme::ink2());
    t->setWordWrap(true);
    t->setFixedWidth(360);
    v->addWidget(m);
    v->addWidget(t);
    v->addWidget(accessory);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(accept, QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    v->addWidget(buttons);
    return d;
}

} // namespace

std::optional<PlansWindow::BuyAnswer> PlansWindow::Hooks::defaultAskBuy(const QString &code)
{
    // The order of the combo items must match the `monthsFor` table in `buy`, which turns the
    // chosen index into 1, 3, 6 or 12 months.
    auto *accessory = new QWidget;
    accessory->setFixedSize(240, 28);
    auto *seats = new QLineEdit(QStringLiteral("1"), accessory);
    seats->setPlaceholderText(QStringLiteral("seats"));
    seats->setGeometry(fromBottom(28, 0, 2, 60, 24));
    auto *months = new QComboBox(accessory);
    months->addItems({QStringLiteral("1 month"), QStringLiteral("3 months"), QStringLiteral("6 months"),
                      QStringLiteral("12 months")});
    months->setGeometry(fromBottom(28, 70, 0, 160, 26));
    std::unique_ptr<QDialog> d(question(
        QStringLiteral("Buy the ") + code + QStringLiteral(" plan"),
        QStringLiteral("Seats (devices) and how many months. Longer terms cost less: 3 months 5% off, 6 months one "
                       "month free, 12 months two months free. GST is added at checkout."),
        QStringLiteral("Open checkout"), accessory));
    // The `unique_ptr` deletes the dialog together with the accessory and its fields at scope
    // exit. The field values are therefore read in the return expression, before that deletion
    // happens.
    if (d->exec() != QDialog::Accepted)
        return std::nullopt;
    // The seat count goes back as raw typed text; `seatsFrom` turns it into a number later.
    return BuyAnswer{seats->text(), months->currentIndex()};
}

std::optional<QString> PlansWindow::Hooks::defaultAskRequest(const QString &code)
{
    // The field is created without a parent and is adopted by the dialog's layout inside
    // `question`.
    auto *seats = new QLineEdit(QStringLiteral("1"));
    seats->setFixedSize(80, 24);
    std::unique_ptr<QDialog> d(question(QStringLiteral("Request the ") + code + QStringLiteral(" plan?"),
                                        QStringLiteral("How many seats (devices) do you need? The Hallix team confirms "
                                                       "and switches it \u2014 nothing is charged from here."),
                                        QStringLiteral("Send request"), seats));
    if (d->exec() != QDialog::Accepted)
        return std::nullopt;
    return seats->text();
}

PlansWindow::PlansWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Plans"));
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    resize(kWidth, kHeight);
    setMinimumSize(kWidth, kHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // `body_` and `status_` are created once and survive every rebuild, because `build` only
    // reparents them into each new root.
    body_ = new QWidget;
    row_ = new QHBoxLayout(body_);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(12);
    row_->setAlignment(Qt::AlignTop);
    status_ = new PanelStatusField;
    status_->setWordWrap(true);
    build();
    QPointer<PlansWindow> self(this);
    // The theme watcher holds a `QPointer`, so a change that arrives after the window is destroyed
    // does nothing.
    watch_ = std::make_unique<PanelThemeWatch>(this, [self] {
        if (self)
            self->repaint();
    });
    // The window starts empty and fills in when the plans reply arrives.
    reload();
}

PlansWindow::~PlansWindow() = default;

void PlansWindow::clearCards()
{
    // Each `takeAt(0)` shifts the rest of the row forward. Looping until it returns null removes
    // every card, deleting the widget before its layout item.
    while (QLayoutItem *item = row_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

void PlansWindow::build()
{
    PanelKit::prepare(this);
    clearCards();
    // The old root stays in place until the new one is fully built, and is then swapped out by
    // `replaceRoot`.
    QWidget *old = root_;
    QWidget *root = PanelKit::root(QSize(kWidth, kHeight));
    QLabel *title = PanelKit::title(QStringLiteral("Choose a plan"));
    title->setParent(root);
    QLabel *subtitle = PanelKit::label(QStringLiteral("Limits are per seat. Ask for a change and the Hallix team "
                                                      "switches it, usually the same day."),
                                       12, Theme::muted());
    subtitle->setParent(root);
    body_->setParent(root);
    status_->setParent(root);
    status_->setFont(Theme::font(12));
    // The status line is capped at two text lines plus 2 px, so a long server message cannot push
    // into the cards.
    status_->setMaximumHeight(QFontMetrics(status_->font()).lineSpacing() * 2 + 2);
    PanelKit::anchorChildren(root, QSize(kWidth, kHeight),
                             {{title, fromBottom(kHeight, 26, 480, 500, 28)},
                              {subtitle, fromBottom(kHeight, 26, 458, 706, 16)},
                              {body_, fromBottom(kHeight, 26, 78, 708, 350), 0, 0, 1, 1},
                              {status_, fromBottom(kHeight, 26, 26, 708, 34), 0, 1, 1, 0}});
    for (QWidget *w : {static_cast<QWidget *>(title), static_cast<QWidget *>(subtitle), body_,
                       static_cast<QWidget *>(status_)})
        w->show();
    PanelKit::replaceRoot(this, old, root);
    root_ = root;
}

void PlansWindow::repaint()
{
    // The message is read before the rebuild and written back afterwards, so a theme change keeps
    // whatever the status line was saying.
    const QString text = status_->stringValue();
    build();
    // Cards come only from the cached list, so no request is made. Before the first good reply the
    // list is empty and only the frame is shown.
    if (plans_)
        for (const QJsonObject &p : *plans_) {
            QWidget *c = card(p);
            row_->addWidget(c);
            c->show();
        }
    status_->setStringValue(text);
}

void PlansWindow::reload()
{
    QPointer<PlansWindow> self(this);
    // Without a seat token `send` sends nothing, and the window keeps whatever it already shows.
    PanelCloud::send("GET", QStringLiteral("/cli/plans"), 20, std::nullopt, [self](const PanelCloud::Reply &reply) {
        if (!self)
            return;
        // The cards are removed on every answer, so after a failed reload only the message
        // remains. `plans_` still holds the last good list, so a later `repaint` would bring those
        // cards back.
        self->clearCards();
        const QJsonObject r = reply.json.value_or(QJsonObject{});
        const QJsonValue plans = r.value(QStringLiteral("plans"));
        // An empty array passes this check and gives an error-free window with no cards. A
        // non-array, or any element that is not an object, reports "plans" as missing.
        const bool allObjects = plans.isArray() && std::all_of(plans.toArray().begin(), plans.toArray().end(),
                                                               [](const QJsonValue &v) { return v.isObject(); });
        const QString problem = PanelCloud::replyProblem(
            reply, QStringLiteral("Could not reach Hallix. Check your connection."),
            allObjects ? QStringList() : QStringList{QStringLiteral("plans")});
        if (!problem.isEmpty()) {
            self->status_->setStringValue(problem);
            return;
        }
        self->current_ = PanelCloud::string(r.value(QStringLiteral("current")));
        self->pending_ = PanelCloud::objectOf(r.value(QStringLiteral("pending")));
        QList<QJsonObject> list;
        for (const QJsonValue &v : plans.toArray())
            list << v.toObject();
        self->plans_ = list;
        for (const QJsonObject &p : list) {
            QWidget *c = self->card(p);
            self->row_->addWidget(c);
            c->show();
        }
        // A pending request is summarised as, for example, "Requested: pro × 3 seat(s)". The seat
        // count defaults to 1 when it is absent or not an exact integer.
        if (!self->pending_)
            self->status_->setStringValue(QString());
        else
            self->status_->setStringValue(
                QStringLiteral("Requested: ") + PanelCloud::string(self->pending_->value(QStringLiteral("to_plan"))) +
                QStringLiteral(" \u00d7 ") +
                QString::number(PanelCloud::integer(self->pending_->value(QStringLiteral("seats")), 1)) +
                QStringLiteral(" seat(s). The Hallix team will confirm."));
    });
}

QString PlansWindow::tokens(qint64 count)
{
    // Rounded to a tenth of the unit shown, never cut down: 999,999 is 1 M,
    // not 0 M, and 1,000,000 is 1 M, not 1000 k.
    const auto in = [](double units, const char *unit) {
        // Rounding happens on tenths, and one decimal is shown only when it is not zero: 1,500
        // gives "1.5 k", 2,000 gives "2 k", and 999,949 gives "999.9 k".
        const double tenths = std::round(units * 10);
        return QString::number(tenths / 10, 'f', std::fmod(tenths, 10) == 0 ? 0 : 1) + QLatin1Char(' ') +
               QLatin1String(unit);
    };
    // 999,950 is the point where rounding to a tenth of a thousand would reach 1000.0 k, so from
    // there on the value is shown in millions instead; 999,999 gives "1 M".
    if (count >= 999950)
        return in(count / 1e6, "M");
    if (count >= 1000)
        return in(count / 1e3, "k");
    return QString::number(count);
}

QString PlansWindow::allowances(const QJsonObject &plan)
{
    using PanelCloud::integer;
    // A missing or non-integer key falls back: seats default to 1 and the rest to 0, so a bare
    // plan reads "0 tokens per 5 hours".
    const auto n = [&](const char *key, qint64 fallback) { return integer(plan.value(QLatin1String(key)), fallback); };
    return QStringList{
        QString::number(n("seats_included", 1)) + QStringLiteral(" seat(s)"),
        tokens(n("session_tokens", 0)) + QStringLiteral(" tokens per 5 hours"),
        tokens(n("weekly_tokens", 0)) + QStringLiteral(" a week"),
        tokens(n("weekly_smart_tokens", 0)) + QStringLiteral(" of that on Pavi Smart"),
        QString::number(n("mails_per_day", 0)) + QStringLiteral(" mails a day"),
        QString::number(n("wa_per_day", 0)) + QStringLiteral(" WhatsApp a day")}
        .join(u'\n');
}

QWidget *PlansWindow::card(const QJsonObject &plan)
{
    const QString code = codeOf(plan);
    // A plan without a code can match an empty `current_`.
    const bool current = code == current_;
    auto *card = new QWidget;
    card->setMinimumWidth(160);
    card->setFixedHeight(kCardHeight);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Theme::card(card, 14);
    if (current) {
        ViewLayer::of(card)->borderWidth = 1.5;
        ViewLayer::of(card)->borderColor = Theme::royal();
        ViewLayer::of(card)->apply();
    }
    std::vector<PanelKit::Anchor> anchors;
    auto place = [&](QWidget *w, QRect frame) {
        w->setParent(card);
        anchors.push_back({w, frame, 0, 0, 1, 0});
    };
    QLabel *name = PanelKit::label(PanelCloud::string(plan.value(QStringLiteral("name")), code), 14, QFont::Bold,
                                   current ? Theme::royal() : Theme::ink());
    name->setWordWrap(true);
    place(name, fromBottom(kCardHeight, 16, 312, 136, 18));
    // A missing, non-integer, zero or negative price all give 0 or less, and such a plan is shown
    // as free with a 14-day term.
    const qint64 price = PanelCloud::integer(plan.value(QStringLiteral("price_inr")), 0);
    place(PanelKit::label(price < 1 ? QStringLiteral("Free") : QStringLiteral("\u20b9") + PanelCloud::grouped(price), 24,
                          QFont::Bold, Theme::ink()),
          fromBottom(kCardHeight, 16, 278, 136, 30));
    place(PanelKit::label(price < 1 ? QStringLiteral("14 days") : QStringLiteral("per seat / month"), 10.5,
                          Theme::muted()),
          fromBottom(kCardHeight, 16, 262, 136, 14));
    place(PanelKit::hairline(QRect()), fromBottom(kCardHeight, 16, 248, 136, 1));
    QLabel *lines = PanelKit::label(allowances(plan), 11.5, Theme::ink2());
    lines->setWordWrap(true);
    lines->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(lines, fromBottom(kCardHeight, 16, 124, 136, 116));

    QPointer<PlansWindow> self(this);
    auto button = [&](const QString &title, bool primary, QRect frame, bool isBuy) {
        auto *b = new QPushButton(PanelKit::asWritten(title));
        // The plan code travels in the object name; `buy` and `request` read it back from the
        // clicked button.
        b->setObjectName(code);
        primary ? Theme::primaryButton(b) : Theme::secondaryButton(b);
        // The card is narrow: "Request upgrade" needs the room.
        b->setStyleSheet(b->styleSheet() + QStringLiteral("QAbstractButton{padding:0 4px}"));
        place(b, frame);
        // The click handler calls through `self`, so a click after the window is gone does
        // nothing.
        connect(b, &QPushButton::clicked, this, [self, b, isBuy] {
            if (!self)
                return;
            isBuy ? self->buy(b) : self->request(b);
        });
    };
    // Exactly one action is chosen, in this order: the current plan gets a chip; any pending
    // request puts a pending chip on every other card, not only the requested one; a free plan
    // gets Switch, which goes through `request`; a buyable plan gets both Buy now and Ask; any
    // other plan gets Request upgrade.
    if (current) {
        place(chip(QStringLiteral("CURRENT PLAN"), Theme::seal(), Theme::sealInk(), card),
              fromBottom(kCardHeight, 16, 22, 136, 26));
    } else if (pending_) {
        place(chip(QStringLiteral("REQUEST PENDING"), Theme::amber(), Theme::amberInk(), card),
              fromBottom(kCardHeight, 16, 22, 136, 26));
    } else if (price < 1) {
        button(QStringLiteral("Switch"), false, fromBottom(kCardHeight, 16, 16, 136, 32), false);
    } else if (isBuyable(plan)) {
        button(QStringLiteral("Buy now"), true, fromBottom(kCardHeight, 16, 46, 136, 32), true);
        button(QStringLiteral("Ask Hallix"), false, fromBottom(kCardHeight, 16, 12, 136, 28), false);
    } else {
        button(QStringLiteral("Request upgrade"), true, fromBottom(kCardHeight, 16, 16, 136, 32), false);
    }
    // The anchors are laid out against a 168 px design width; the row layout then sets the real
    // width, and the children follow it.
    PanelKit::anchorChildren(card, QSize(168, kCardHeight), anchors);
    // The card's own width is set by the row; the children follow it.
    card->resize(168, kCardHeight);
    return card;
}

qint64 PlansWindow::seatsFrom(const QString &typed)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    // Only an optional sign followed by digits is accepted. "+4" gives 4, while " 3" and "3.5"
    // give 1.
    if (!decimal.match(typed).hasMatch())
        return 1;
    bool ok = false;
    const qint64 n = typed.toLongLong(&ok);
    // Zero and negative counts are raised to 1, and a digit string too long for a 64-bit integer
    // fails `toLongLong` and also gives 1.
    return ok ? std::max<qint64>(1, n) : 1;
}

void PlansWindow::buy(QPushButton *sender)
{
    const QString code = sender ? sender->objectName() : QString();
    // Without a code or a seat token no dialog is opened at all.
    if (code.isEmpty() || !PanelCloud::seatToken())
        return;
    std::optional<BuyAnswer> answer;
    {
        Modal::Scope modal;
        answer = Hooks::askBuy(code);
    }
    if (!answer)
        return;
    static const int monthsFor[] = {1, 3, 6, 12};
    const qint64 seats = seatsFrom(answer->seats);
    // The index is clamped so that none selected (-1) gives 1 month and index 2 gives 6 months.
    const int months = monthsFor[std::clamp(answer->months, 0, 3)];
    // The card, and this button with it, can be deleted by a reload or repaint before the reply,
    // so the callback only reaches it through a `QPointer`.
    QPointer<QPushButton> button(sender);
    QPointer<PlansWindow> self(this);
    const bool sent = PanelCloud::send(
        "POST", QStringLiteral("/cli/checkout"), 25,
        QJsonObject{{QStringLiteral("plan"), code},
                    {QStringLiteral("seats"), double(seats)},
                    {QStringLiteral("months"), months}},
        [self, button](const PanelCloud::Reply &reply) {
            // The button is re-enabled on any answer, even when the window itself is already gone.
            if (button)
                button->setEnabled(true);
            if (!self)
                return;
            const QJsonObject r = reply.json.value_or(QJsonObject{});
            // Only a strictly parsed http or https URL with a host is opened. Anything else falls
            // through to the error message. A missing quote total shows as ₹0.
            const QUrl url(PanelCloud::string(r.value(QStringLiteral("url"))), QUrl::StrictMode);
            // Only a web page is handed to the browser, whatever the reply names.
            if (url.isValid() && (url.scheme() == QStringLiteral("https") || url.scheme() == QStringLiteral("http")) &&
                !url.host().isEmpty()) {
                Desktop::openUrl(url);
                const qint64 total = PanelCloud::integer(
                    PanelCloud::objectOf(r.value(QStringLiteral("quote"))).value_or(QJsonObject{}).value(
                        QStringLiteral("total_inr")),
                    0);
                self->status_->setStringValue(QStringLiteral("Checkout opened in your browser \u2014 \u20b9") +
                                              PanelCloud::grouped(total) +
                                              QStringLiteral(" including GST. Finish it there, then come back."));
                return;
            }
            // The server's `error.message` is shown when it is a string; otherwise a fixed text is
            // used.
            const QJsonValue message =
                PanelCloud::objectOf(r.value(QStringLiteral("error"))).value_or(QJsonObject{}).value(QStringLiteral("message"));
            self->status_->setStringValue(message.isString() ? message.toString()
                                                             : QStringLiteral("Could not start the checkout."));
        });
    // When `send` declined for lack of a token, the button stays enabled and the status line is
    // left unchanged.
    if (sent) {
        sender->setEnabled(false);
        status_->setStringValue(QStringLiteral("Opening secure checkout\u2026"));
    }
}

void PlansWindow::request(QPushButton *sender)
{
    const QString code = sender ? sender->objectName() : QString();
    if (code.isEmpty() || !PanelCloud::seatToken())
        return;
    std::optional<QString> typed;
    {
        Modal::Scope modal;
        typed = Hooks::askRequest(code);
    }
    if (!typed)
        return;
    QPointer<QPushButton> button(sender);
    QPointer<PlansWindow> self(this);
    const bool sent = PanelCloud::send(
        "POST", QStringLiteral("/cli/upgrade"), 25,
        QJsonObject{{QStringLiteral("plan"), code},
                    {QStringLiteral("seats"), double(seatsFrom(*typed))},
                    {QStringLiteral("note"), QStringLiteral("from the Velto app")}},
        [self, button](const PanelCloud::Reply &reply) {
            if (button)
                button->setEnabled(true);
            if (!self)
                return;
            const QJsonObject r = reply.json.value_or(QJsonObject{});
            const QJsonValue message = r.value(QStringLiteral("message"));
            const QJsonValue error =
                PanelCloud::objectOf(r.value(QStringLiteral("error"))).value_or(QJsonObject{}).value(QStringLiteral("message"));
            // Only a 2xx reply says the request arrived.
            const bool accepted = reply.status >= 200 && reply.status < 300;
            QString text;
            if (accepted && message.isString())
                text = message.toString();
            else if (error.isString())
                text = error.toString();
            else
                text = accepted ? QStringLiteral("Request sent.") : QStringLiteral("Could not send the request.");
            self->status_->setStringValue(text);
            // Every answer triggers a reload, so the pending chip appears once the server has
            // recorded the request. The reload also replaces this card and its button.
            self->reload();
        });
    if (sent) {
        sender->setEnabled(false);
        status_->setStringValue(QStringLiteral("Sending\u2026"));
    }
}
