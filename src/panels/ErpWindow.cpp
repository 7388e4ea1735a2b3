/*
 * Runs the window where the CA connects a client's ERP and manages the connections already saved.
 * The list on the left mirrors ErpVault::all through reloadItems. The card on the right either
 * starts a pairing for a client that loadClients loaded, then polls it on a timer through tick and
 * pollAnswered until finish, or redeems a code the client sent. started_, pairing_ and pollingFor_
 * hold the pairing in progress. Each send raises pairing_, and every asynchronous answer checks a
 * QPointer to the window and that number, so late replies from an older pairing change nothing.
 * build can rerun on a theme change, and repaint carries the state across it.
 */
#include "panels/ErpWindow.h"

#include "core/JsonFields.h"
#include "erp/ErpText.h"
#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "platform/Dispatch.h"
#include "ui/PanelKit.h"
#include "ui/Theme.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>

using PanelKit::Anchor;
using PanelKit::anchorChildren;
using PanelKit::fromBottom;

namespace {

// These are the size build lays everything out at and the window's starting size.
constexpr int kWidth = 880;
constexpr int kHeight = 640;
// This is the fixed row height; the delegate places its two lines from the bottom of that height.
constexpr int kRowHeight = 52;
// WhatsApp's public click-to-chat page for sharing a text.
const QString kShareHost = QStringLiteral("wa.me");

// This item data role carries a row's second line; the first line comes from DisplayRole.
enum Role { DetailRole = Qt::UserRole + 1 };

// The second line of a connection's row.
QString detailLine(const ErpConnection &c)
{
    return c.gstin + QStringLiteral(" · ") + c.allowed() + QStringLiteral(" · approved by ") + c.approvedBy;
}

// Two lines per connection: the company, then GSTIN, what it may do and who approved it.
class ErpRowView : public PanelRowView {
public:
    using PanelRowView::PanelRowView;

protected:
    void paintCell(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect r = option.rect;
        painter->save();
        const QFont first = Theme::font(13, QFont::Medium);
        painter->setFont(first);
        painter->setPen(Theme::ink());
        // 18, 28, 310, 17 and 18, 9, 310, 15 from the bottom of the row.
        const QRect top(r.x() + 18, r.bottom() + 1 - 28 - 17, std::min(310, r.width() - 18), 17);
        painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(first).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                         top.width()));
        const QFont second = Theme::font(11.5);
        painter->setFont(second);
        painter->setPen(Theme::muted());
        const QRect bottom(r.x() + 18, r.bottom() + 1 - 9 - 15, std::min(310, r.width() - 18), 15);
        painter->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(second).elidedText(index.data(DetailRole).toString(), Qt::ElideRight,
                                                          bottom.width()));
        painter->restore();
    }
};

double nowSeconds()
{
    // Gives milliseconds since the epoch as fractional seconds; tick subtracts this from the
    // started pairing's expires.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

// Every widget is created here once and kept across rebuilds, while build only parents and places
// them. Send starts out enabled while the clients load, but send refuses with "Pick a client."
// until a client list has arrived.
ErpWindow::ErpWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Ledgora ERP"));
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    resize(kWidth, kHeight);
    setMinimumSize(800, 600);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("row"));
    model_ = new QStandardItemModel(0, 1, table_);
    table_->setModel(model_);
    table_->setItemDelegate(new ErpRowView(table_));
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(kRowHeight);

    client_ = new QComboBox;
    client_->addItem(QStringLiteral("Loading clients…"));
    base_ = new QLineEdit(ErpConnect::defaultBase);
    invoices_ = new QCheckBox(QStringLiteral("Also ask to raise sales invoices (the client decides)"));
    codeLabel_ = new QLabel;
    codeLabel_->setTextFormat(Qt::PlainText);
    codeLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    link_ = new QLineEdit;
    link_->setReadOnly(true);
    status_ = new PanelStatusField;
    status_->setWordWrap(true);
    codeField_ = new QLineEdit;
    codeField_->setPlaceholderText(QStringLiteral("ABCD-EFGH"));

    sendButton_ = new QPushButton(QStringLiteral("Send approval link"));
    copyButton_ = new QPushButton(QStringLiteral("Copy link"));
    shareButton_ = new QPushButton(QStringLiteral("Share on WhatsApp"));
    codeButton_ = new QPushButton(QStringLiteral("Connect with code"));
    removeButton_ = new QPushButton(QStringLiteral("Remove"));
    emptyNote_ = PanelKit::listNote(QStringLiteral(
        "No client ERP connected yet. Send a client the approval link, or connect with the code they sent you."));
    connect(sendButton_, &QPushButton::clicked, this, [this] { send(); });
    connect(copyButton_, &QPushButton::clicked, this, [this] { copyLink(); });
    connect(shareButton_, &QPushButton::clicked, this, [this] { shareWhatsApp(); });
    connect(codeButton_, &QPushButton::clicked, this, [this] { redeemCode(); });
    connect(removeButton_, &QPushButton::clicked, this, [this] { removeItem(); });
    // Remove acts on the connection chosen in the list: none, nothing to remove.
    removeButton_->setEnabled(false);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        removeButton_->setEnabled(PanelKit::selectedRow(table_) >= 0);
    });
    // Return sends the approval link, as the window's default button.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (sendButton_->isEnabled() && sendButton_->isVisible())
                sendButton_->click();
        });
    }

    timer_ = new QTimer(this);
    // The poll interval is kPollSeconds passed through Dispatch::scaledMs, never below 1 ms. The
    // timer runs only between a started pairing and finish.
    timer_->setInterval(std::max(1, Dispatch::scaledMs(kPollSeconds)));
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });

    build();
    showLinkArea(false);
    QPointer<ErpWindow> self(this);
    watch_ = std::make_unique<PanelThemeWatch>(this, [self] {
        if (self)
            self->repaint();
    });
    reloadItems();
    loadClients();
}

ErpWindow::~ErpWindow() = default;

// Builds the share address with the message as its only query item; for the message "a+b c" the
// query becomes "text=a%2Bb%20c". It returns none when the result is not a valid URL, and
// shareWhatsApp then opens nothing.
std::optional<QUrl> ErpWindow::whatsAppUrl(const QString &message)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(kShareHost);
    url.setPath(QStringLiteral("/"));
    // Everything but the unreserved characters is encoded, so a "+", "&" or
    // "#" in the link reaches the chat as itself.
    url.setQuery(QStringLiteral("text=") + QString::fromLatin1(QUrl::toPercentEncoding(message)), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// This is true while the poll timer runs: from a successful start until finish or a new send.
bool ErpWindow::polling() const
{
    return timer_->isActive();
}

// Lays everything out on a new root at the design size and swaps it in for the old one. It runs
// again on each theme change, so existing widgets are re-parented, and linkBox_ takes this run's
// input box.
void ErpWindow::build()
{
    PanelKit::prepare(this);
    QWidget *old = root_;
    QWidget *root = PanelKit::root(QSize(kWidth, kHeight));
    std::vector<Anchor> anchors;

    QLabel *title = PanelKit::title(QStringLiteral("Connect a client's Ledgora ERP"));
    title->setParent(root);
    anchors.push_back({title, fromBottom(kHeight, 22, 592, 700, 28)});
    QLabel *subtitle = PanelKit::subtitle(
        QStringLiteral("The client decides. Velto sends them an approval link; they sign in to their own ERP and "
                       "approve read, or read and raise invoices. It only works for a client linked to you on Hallix, "
                       "and only if their ERP's GSTIN matches. You never see their password, and the model never "
                       "sees the connection."),
        true);
    subtitle->setParent(root);
    anchors.push_back({subtitle, fromBottom(kHeight, 22, 540, 836, 46), 0, 0, 1, 0});

    const QRect listFrame = fromBottom(kHeight, 22, 64, 360, 464);
    anchors.push_back({PanelKit::listCard(table_, listFrame, root), listFrame, 0, 0, 0, 1});
    anchors.push_back(PanelKit::placeListNote(emptyNote_, listFrame, root));

    const QRect cardFrame = fromBottom(kHeight, 396, 64, 462, 464);
    auto *card = new QWidget(root);
    card->setGeometry(cardFrame);
    Theme::card(card, 14);
    anchors.push_back({card, cardFrame, 0, 0, 1, 1});

    // Inside the card every row keeps its distance from the card's top; the
    // wide ones take the extra width.
    const int ch = cardFrame.height();
    std::vector<Anchor> inCard;
    auto place = [&](QWidget *w, QRect frame, double wide = 0) {
        w->setParent(card);
        inCard.push_back({w, frame, 0, 0, wide, 0});
    };
    auto field = [&](QWidget *f, QRect frame, double wide, std::optional<QFont> font = std::nullopt) {
        QWidget *box = PanelKit::input(f, frame, card, font);
        inCard.push_back({box, frame, 0, 0, wide, 0});
        return box;
    };

    place(PanelKit::caption(QStringLiteral("Client (linked to you on Hallix)")), fromBottom(ch, 18, 432, 426, 14));
    field(client_, fromBottom(ch, 16, 396, 430, 28), 1, Theme::font(12.5));
    place(PanelKit::caption(QStringLiteral("Their ERP address")), fromBottom(ch, 18, 368, 426, 14));
    field(base_, fromBottom(ch, 18, 332, 426, 30), 1);
    invoices_->setFont(Theme::font(12.5));
    PanelKit::setTextColor(invoices_, Theme::ink());
    PanelKit::checkBox(invoices_);
    place(invoices_, fromBottom(ch, 16, 296, 426, 20));
    Theme::primaryButton(sendButton_);
    place(sendButton_, fromBottom(ch, 18, 250, 176, 32));
    codeLabel_->setFont(Theme::mono(22, QFont::Bold));
    PanelKit::setTextColor(codeLabel_, Theme::royal());
    place(codeLabel_, fromBottom(ch, 18, 208, 426, 28));
    linkBox_ = field(link_, fromBottom(ch, 18, 174, 426, 28), 1, Theme::mono(11.5));
    PanelKit::setTextColor(link_, Theme::ink2());
    Theme::secondaryButton(copyButton_);
    place(copyButton_, fromBottom(ch, 18, 134, 110, 30));
    Theme::secondaryButton(shareButton_);
    place(shareButton_, fromBottom(ch, 136, 134, 160, 30));
    place(PanelKit::hairline(fromBottom(ch, 18, 108, 426, 1)), fromBottom(ch, 18, 108, 426, 1), 1);
    place(PanelKit::section(QStringLiteral("Or — the client sent you a code from their ERP")),
          fromBottom(ch, 18, 86, 426, 14));
    field(codeField_, fromBottom(ch, 18, 44, 180, 32), 0, Theme::mono(15, QFont::Bold));
    Theme::secondaryButton(codeButton_);
    place(codeButton_, fromBottom(ch, 208, 44, 160, 32));
    anchorChildren(card, cardFrame.size(), inCard);

    // The status follows the bottom edge and the width; Remove stays at the bottom left.
    status_->setParent(root);
    status_->setFont(Theme::font(11.5));
    anchors.push_back({status_, fromBottom(kHeight, 396, 12, 462, 44), 0, 1, 1, 0});
    Theme::secondaryButton(removeButton_);
    removeButton_->setParent(root);
    anchors.push_back({removeButton_, fromBottom(kHeight, 22, 20, 110, 32), 0, 1});

    anchorChildren(root, QSize(kWidth, kHeight), anchors);
    // A widget moved to a new parent is hidden by Qt, so every child of the root and the card is
    // shown again here.
    for (QWidget *parent : {root, card})
        for (QObject *o : parent->children())
            if (auto *w = qobject_cast<QWidget *>(o))
                w->show();
    // The empty note is raised above the list card it covers and is visible only when there are no
    // connections.
    emptyNote_->raise();
    emptyNote_->setVisible(items_.empty());

    PanelKit::replaceRoot(this, old, root);
    root_ = root;
}

// Shows or hides the link, its box and the copy and share buttons together, skipping any entry
// that is null.
void ErpWindow::showLinkArea(bool shown)
{
    for (QWidget *w : {static_cast<QWidget *>(link_), linkBox_.data(), static_cast<QWidget *>(copyButton_),
                       static_cast<QWidget *>(shareButton_)})
        if (w)
            w->setVisible(shown);
}

// build resets the states it touches. The selected row, whether Send and Connect are enabled, and
// the status text are saved first and put back afterwards. The link area follows whether a pairing
// is still started, and the list is reloaded and its row selected again.
void ErpWindow::repaint()
{
    const int row = PanelKit::selectedRow(table_);
    const bool sendEnabled = sendButton_->isEnabled();
    const bool codeEnabled = codeButton_->isEnabled();
    const QString text = status_->stringValue();
    build();
    showLinkArea(started_.has_value());
    reloadItems();
    if (row >= 0)
        PanelKit::selectRow(table_, row);
    sendButton_->setEnabled(sendEnabled);
    codeButton_->setEnabled(codeEnabled);
    status_->setStringValue(text);
}

void ErpWindow::reloadItems()
{
    // items_ and the model's rows share one order, so a selected row index is also an index into
    // items_. removeItem relies on this.
    items_ = ErpVault::all();
    model_->removeRows(0, model_->rowCount());
    for (const ErpConnection &c : items_) {
        auto *item = new QStandardItem(c.company);
        item->setEditable(false);
        item->setData(detailLine(c), DetailRole);
        model_->appendRow(item);
    }
    // Remove follows whatever selection is left once the model has been cleared and refilled.
    removeButton_->setEnabled(PanelKit::selectedRow(table_) >= 0);
    table_->viewport()->update();
    emptyNote_->setVisible(items_.empty());
}

void ErpWindow::selectRow(int row)
{
    PanelKit::selectRow(table_, row);
}

// Fills the client box from the asynchronous client list. clients_ keeps the same order as the
// box's items, so send maps the chosen index straight to a client's id. An error that arrives
// together with a non-empty list is not shown.
void ErpWindow::loadClients()
{
    QPointer<ErpWindow> self(this);
    ErpConnect::clients([self](const QList<QJsonObject> &list, const std::optional<QString> &error) {
        if (!self)
            return;
        self->clients_ = list;
        self->client_->clear();
        for (const QJsonObject &c : list) {
            const QJsonValue name = c.value(QLatin1String("company_name"));
            // A client without company_name shows as "?", and a client without a GSTIN is marked
            // as such. This text is only for display.
            QString item = name.isUndefined() ? QStringLiteral("?") : ErpText::plain(name);
            const QString gstin = JsonFields::text(c, "gstin").value_or(QString());
            item += gstin.isEmpty() ? QStringLiteral("  (no GSTIN on Hallix)") : QStringLiteral("  ·  ") + gstin;
            self->client_->addItem(item);
        }
        self->sendButton_->setEnabled(true);
        // With no clients, the box gets one placeholder item that has no entry in clients_, and
        // Send is disabled. The status then shows the error if there is one, or else how a client
        // links the CA.
        if (list.isEmpty()) {
            self->client_->addItem(error ? QStringLiteral("Could not load clients")
                                         : QStringLiteral("No clients linked to you on Hallix"));
            self->sendButton_->setEnabled(false);
            self->status_->setStringValue(error.value_or(QStringLiteral(
                "A client links you from their Hallix dashboard (Find CA). Once they have, they appear here.")));
        }
    });
}

void ErpWindow::send()
{
    // The pairing needs the chosen client's id. An index with no matching entry in clients_, such
    // as the placeholder, or a client without an integer id, stops with a prompt.
    const int index = client_->currentIndex();
    const std::optional<qint64> companyId =
        index >= 0 && index < clients_.size() ? JsonFields::integer(clients_[index], "id") : std::nullopt;
    if (!companyId) {
        status_->setStringValue(QStringLiteral("Pick a client."));
        return;
    }
    // Any earlier pairing stops here. The timer stops, and the new pairing number makes every
    // answer still out for an older number, whether from start or poll, return without effect.
    timer_->stop();
    sendButton_->setEnabled(false);
    status_->setStringValue(QStringLiteral("Asking Hallix and the ERP…"));
    const quint64 pairing = ++pairing_;
    QPointer<ErpWindow> self(this);
    ErpConnect::start(*companyId, base_->text(), invoices_->isChecked(),
                      [self, pairing](const std::optional<ErpConnect::Started> &s, const std::optional<QString> &error) {
                          if (!self || pairing != self->pairing_)
                              return;
                          if (!s) {
                              self->sendButton_->setEnabled(true);
                              self->status_->setStringValue(error.value_or(QStringLiteral("Could not start.")));
                              return;
                          }
                          self->started_ = s;
                          // No poll of this new pairing is out yet; an older poll's answer will
                          // not match pairing_ in any case.
                          self->pollingFor_.reset();
                          self->codeLabel_->setText(s->code);
                          self->link_->setText(s->url);
                          self->link_->setCursorPosition(0);
                          self->showLinkArea(true);
                          self->status_->setStringValue(QStringLiteral("Send this link to ") + s->company +
                                                        QStringLiteral(". Waiting for them to approve in their ERP…"));
                          self->timer_->start();
                      });
}

// The timer calls this to poll the started pairing, unless a poll for that same pairing still
// awaits its answer. secondsLeft is taken when the poll goes out and is truncated toward zero:
// 125.7 seconds before expiry gives 125, which shows as 2 min.
void ErpWindow::tick()
{
    if (!started_) {
        timer_->stop();
        return;
    }
    // One poll at a time: a slow ERP is asked again only once it has answered.
    if (pollingFor_ == pairing_)
        return;
    const qint64 secondsLeft = qint64(started_->expires - nowSeconds());
    const quint64 pairing = pairing_;
    pollingFor_ = pairing;
    QPointer<ErpWindow> self(this);
    ErpConnect::poll(*started_, [self, secondsLeft, pairing](const ErpConnect::PollResult &result) {
        if (self)
            self->pollAnswered(result, secondsLeft, pairing);
    });
}

// Handles one poll answer. The in-flight mark is cleared only if it still names this answer's
// pairing, so a newer pairing's mark survives.
void ErpWindow::pollAnswered(const ErpConnect::PollResult &result, qint64 secondsLeft, quint64 pairing)
{
    using Kind = ErpConnect::PollResult::Kind;
    if (pollingFor_ == pairing)
        pollingFor_.reset();
    if (pairing != pairing_ || !started_) {
        // The pairing ended (or another began) while this poll was out; an
        // approval it brought is saved all the same, so the list shows it.
        if (result.kind == Kind::Connected)
            reloadItems();
        return;
    }
    switch (result.kind) {
    case Kind::Waiting: {
        // Whole minutes, never negative: 59 seconds left shows 0 min, and so does any time after
        // expiry.
        const qint64 minutes = std::max<qint64>(0, secondsLeft / 60);
        status_->setStringValue(QStringLiteral("Waiting for ") + started_->company +
                                QStringLiteral(" to approve in their ERP… (link expires in ") +
                                QString::number(minutes) + QStringLiteral(" min)"));
        // The pairing is given up only once the link is 31 or more seconds past its expiry. At -30
        // the polling goes on and still shows 0 min.
        if (secondsLeft <= -31)
            finish(QStringLiteral("The link expired before the client approved. Send a new one."));
        return;
    }
    case Kind::Failed:
        finish(result.text);
        return;
    case Kind::Connected: {
        // A Connected result that lacks its connection still finishes, with empty fields in the
        // message.
        const ErpConnection c = result.connection.value_or(ErpConnection{});
        finish(QStringLiteral("Connected: ") + c.company + QStringLiteral(" (") + c.gstin +
               QStringLiteral("), approved by ") + c.approvedBy + QStringLiteral(" in ") + c.business +
               QStringLiteral(" — ") + c.allowed() + QStringLiteral(". Velto can use it now."));
        reloadItems();
        return;
    }
    }
}

// Ends the pairing in progress and resets the card. pairing_ is left unchanged, so a poll still
// out is turned away by the started_ test in pollAnswered, and only an approval it brings reloads
// the list.
void ErpWindow::finish(const QString &text)
{
    timer_->stop();
    started_.reset();
    pollingFor_.reset();
    sendButton_->setEnabled(true);
    showLinkArea(false);
    codeLabel_->clear();
    status_->setStringValue(text);
}

void ErpWindow::redeemCode()
{
    // A second click while the code is being checked would spend the code
    // twice and report the second, refused try.
    if (redeeming_)
        return;
    redeeming_ = true;
    codeButton_->setEnabled(false);
    status_->setStringValue(QStringLiteral("Checking the code with Hallix and the ERP…"));
    QPointer<ErpWindow> self(this);
    // The code field is cleared only on success, so a refused code stays in place for the CA to
    // correct. Both outcomes re-enable the button and clear redeeming_.
    ErpConnect::redeem(base_->text(), codeField_->text(),
                       [self](const std::optional<ErpConnection> &c, const std::optional<QString> &error) {
                           if (!self)
                               return;
                           self->redeeming_ = false;
                           self->codeButton_->setEnabled(true);
                           if (!c) {
                               self->status_->setStringValue(
                                   error.value_or(QStringLiteral("The code was not accepted.")));
                               return;
                           }
                           self->codeField_->clear();
                           self->status_->setStringValue(
                               QStringLiteral("Connected: ") + c->company + QStringLiteral(" (") + c->gstin +
                               QStringLiteral("), attached by ") + c->approvedBy + QStringLiteral(" — ") +
                               c->allowed() + QStringLiteral(". Velto can use it now."));
                           self->reloadItems();
                       });
}

void ErpWindow::copyLink()
{
    // The clipboard is cleared first, so no other data from an earlier copy stays beside the link
    // text.
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(link_->text());
    }
    status_->setStringValue(QStringLiteral("Link copied. Waiting for the client to approve…"));
}

void ErpWindow::shareWhatsApp()
{
    // Does nothing without a started pairing. The message carries that pairing's company, link and
    // code, and nothing opens when whatsAppUrl gives none.
    if (!started_)
        return;
    const QString message = QStringLiteral("Please approve Velto access to ") + started_->company +
                            QStringLiteral("'s books in Ledgora. Sign in and review what is asked: ") + started_->url +
                            QStringLiteral(" (code ") + started_->code + QStringLiteral(", valid 15 minutes)");
    if (const auto url = whatsAppUrl(message))
        Desktop::openUrl(*url);
}

void ErpWindow::removeItem()
{
    // The selected row indexes items_ directly, matching the order reloadItems wrote. When no row
    // is selected, or the row is past the end, the CA is asked to pick one.
    const int row = PanelKit::selectedRow(table_);
    if (row < 0 || row >= int(items_.size())) {
        status_->setStringValue(QStringLiteral("Pick a connection on the left."));
        return;
    }
    // The connection is taken by value, so its fields stay usable after the vault entry is
    // removed.
    const ErpConnection c = items_[size_t(row)];
    Dialogs::Alert question;
    question.title = QStringLiteral("Remove ") + c.company + QStringLiteral("'s ERP connection?");
    question.text = QStringLiteral("Velto forgets it on this computer at once. The client's approval still exists in "
                                   "their ERP until they remove it under Connected CAs — open that page to remove it "
                                   "there too.");
    question.style = Dialogs::Style::Warning;
    question.buttons = {QStringLiteral("Remove"), QStringLiteral("Remove and open Connected CAs"),
                        QStringLiteral("Cancel")};
    // Answers are button indexes in the order listed: both 0 and 1 remove the connection, and 1
    // also opens the ERP's page.
    const int answer = Dialogs::ask(question);
    // Cancel, or the dialog closed without a choice, keeps the connection.
    if (answer != 0 && answer != 1)
        return;
    ErpVault::remove(c.id);
    if (answer == 1) {
        // The page is the connection's base address followed by /connect/connected. It opens only
        // when it parses strictly with a scheme and a host; the connection has already been
        // removed either way.
        const QUrl page(c.base + QStringLiteral("/connect/connected"), QUrl::StrictMode);
        if (page.isValid() && !page.scheme().isEmpty() && !page.host().isEmpty())
            Desktop::openUrl(page);
    }
    status_->setStringValue(QStringLiteral("Removed ") + c.company + QStringLiteral("."));
    reloadItems();
}
