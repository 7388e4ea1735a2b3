/*
 * Keeps the window's list of saved portal logins and its edit form in step with PortalVault.
 * reload reads every login from the vault into items_ and one model row each, which LoginRowView
 * paints as the client above detailLine. Selecting a row copies that login into the form and sets
 * editing_, whose id then decides whether Save updates or creates and what Delete and Open & sign
 * in act on. quietSelection_ stops the programmatic reselection in reload and the clearing in
 * newItem from refilling the form. build lays the widgets out on a fresh root, and repaint runs it
 * again on a theme change; the field widgets are the same objects each time, so their text
 * survives.
 */
#include "browser/PortalLoginsWindow.h"

#include "platform/Dialogs.h"
#include "ui/PanelKit.h"
#include "ui/Theme.h"
#include "ui/ViewLayer.h"

#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QUuid>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 860;
constexpr int kHeight = 560;
// Begins with " · " so detailLine can append it straight after the user id; detailColor recognises
// the row by this text's ending, so the two have to change together.
const QString kNoPassword = QStringLiteral(" · no password saved");

using PanelKit::Anchor;
using PanelKit::anchorChildren;
using PanelKit::fromBottom;

// Picks the second line's colour from its text: a line ending in the no-password warning is drawn
// amber, any other muted.
QColor detailColor(const QString &line)
{
    return line.endsWith(QStringLiteral("no password saved")) ? Theme::amberInk() : Theme::muted();
}

// The two lines of a login's row.
class LoginRowView : public PanelRowView {
public:
    using PanelRowView::PanelRowView;

protected:
    // Draws both lines inside the fixed 50-point row set in the constructor. For a row at y = 0
    // the first line's box starts at 50 − 26 − 17 = 7 and the second's at 50 − 8 − 15 = 27. Each
    // box is at most 330 wide and is cut with an ellipsis on the right, so a long client name
    // never runs into the next column. The painter state is saved and restored so the fonts and
    // pens set here do not leak into other painting.
    void paintCell(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect r = option.rect;
        painter->save();
        QFont first = Theme::font(13, QFont::Medium);
        painter->setFont(first);
        // The colour comes from the row's data, set by recolourRows, rather than from the theme at
        // paint time.
        painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
        // 18, 26, 330, 17 and 18, 8, 330, 15 from the bottom of a 50-point row.
        QRect top(r.x() + 18, r.y() + r.height() - 26 - 17, std::min(330, r.width() - 18), 17);
        painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(first).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                         top.width()));
        QFont second = Theme::font(11.5);
        painter->setFont(second);
        // DetailColorRole holds the amber or muted colour that detailColor chose for this row's
        // detail text.
        painter->setPen(index.data(PortalLoginsWindow::DetailColorRole).value<QColor>());
        QRect bottom(r.x() + 18, r.y() + r.height() - 8 - 15, std::min(330, r.width() - 18), 15);
        painter->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(second).elidedText(index.data(PortalLoginsWindow::DetailRole).toString(),
                                                          Qt::ElideRight, bottom.width()));
        painter->restore();
    }
};

// Both the enabling of Save and saveItem go through this, so a client or user id of only spaces
// counts as empty in both places.
QString trimmed(const QString &text)
{
    return text.trimmed();
}

} // namespace

PortalLoginsWindow::PortalLoginsWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Portal Logins"));
    resize(kWidth, kHeight);
    setMinimumSize(760, 520);
    // Closing only hides the window; the object, its form contents and its onSignIn callback stay
    // for the next time it is shown.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("row"));
    // One column only: the whole login is drawn by the delegate from roles on that single item.
    // The model is a child of the table and is freed with it.
    model_ = new QStandardItemModel(0, 1, table_);
    table_->setModel(model_);
    table_->setItemDelegate(new LoginRowView(table_));
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // This height matches the offsets LoginRowView measures from the bottom of a row.
    table_->verticalHeader()->setDefaultSectionSize(50);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChanged(); });

    client_ = new QLineEdit;
    client_->setPlaceholderText(QStringLiteral("e.g. Quenby Exports Pvt Ltd"));
    portal_ = new QComboBox;
    // The combo lists the catalogue's names in catalogue order; the addresses are looked up again
    // by name in portalChanged and newItem.
    for (const auto &[name, url] : PortalCatalogue::list())
        portal_->addItem(name);
    // activated fires only on the user's choice, so setting the portal from a selected login in
    // selectionChanged does not touch the address field.
    connect(portal_, &QComboBox::activated, this, [this] { portalChanged(); });
    username_ = new QLineEdit;
    username_->setPlaceholderText(QStringLiteral("GSTIN user id / PAN / login id"));
    password_ = new QLineEdit;
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QStringLiteral("kept in the system keyring"));
    urlField_ = new QLineEdit;
    urlField_->setPlaceholderText(QStringLiteral("https://"));
    note_ = new QLineEdit;
    note_->setPlaceholderText(QStringLiteral("e.g. uses the client's mobile for OTP"));
    // Return in the form saves.
    for (QLineEdit *f : {client_, username_, password_, urlField_, note_})
        connect(f, &QLineEdit::returnPressed, this, [this] { saveItem(); });
    // Only these two fields decide whether Save can take a new login, so only their edits recheck
    // the buttons.
    for (QLineEdit *f : {client_, username_})
        connect(f, &QLineEdit::textChanged, this, [this] { updateButtons(); });
    emptyNote_ = PanelKit::listNote(QStringLiteral("No portal logins yet. Fill in the form and press Save; Velto can "
                                                   "then sign in to that portal for the client."));

    status_ = new PanelStatusField;
    status_->setWordWrap(true);

    newButton_ = new QPushButton(QStringLiteral("New"));
    saveButton_ = new QPushButton(QStringLiteral("Save"));
    deleteButton_ = new QPushButton(QStringLiteral("Delete"));
    signInButton_ = new QPushButton(PanelKit::asWritten(QStringLiteral("Open & sign in")));
    connect(newButton_, &QPushButton::clicked, this, [this] { newItem(); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { saveItem(); });
    connect(deleteButton_, &QPushButton::clicked, this, [this] { deleteItem(); });
    connect(signInButton_, &QPushButton::clicked, this, [this] { signIn(); });

    build();
    // The theme watch may call back after this window is gone; the guarded pointer turns that call
    // into nothing.
    QPointer<PortalLoginsWindow> self(this);
    watch_ = std::make_unique<PanelThemeWatch>(this, [self] {
        if (self)
            self->repaint();
    });
    // Fills the list from the vault once the widgets exist; the empty note and the buttons depend
    // on items_.
    reload();
}

PortalLoginsWindow::~PortalLoginsWindow() = default;

QString PortalLoginsWindow::detailLine(const PortalLogin &login)
{
    // For example, portal "GST" and user id "ABC" give "GST · ABC", with " · no password saved"
    // added when the vault has no password under the login's id.
    QString line = login.portal + QStringLiteral(" · ") + login.username;
    if (!PortalVault::hasPassword(login.id))
        line += kNoPassword;
    return line;
}

void PortalLoginsWindow::build()
{
    PanelKit::prepare(this);
    // The previous root is kept so that replaceRoot can swap it out only after the new one is
    // fully built.
    QWidget *old = root_;
    QWidget *root = PanelKit::root(QSize(kWidth, kHeight));
    std::vector<Anchor> anchors;

    QLabel *title = PanelKit::title(QStringLiteral("Client portal logins"));
    title->setParent(root);
    anchors.push_back({title, fromBottom(kHeight, 22, 512, 600, 28)});
    QLabel *subtitle = PanelKit::subtitle(
        QStringLiteral("Passwords are kept in the system keyring of this computer — not in a file, not on Hallix servers, and never "
                       "shown to Velto. Velto types them into its own browser when you ask it to sign in. Captcha "
                       "and OTP always come back to you."),
        true);
    subtitle->setParent(root);
    anchors.push_back({subtitle, fromBottom(kHeight, 22, 466, 816, 40), 0, 0, 1, 0});

    // The list and the edit card share the same height and bottom offset, so they line up side by
    // side.
    const QRect listFrame = fromBottom(kHeight, 22, 64, 380, 390);
    QWidget *list = PanelKit::listCard(table_, listFrame, root);
    anchors.push_back({list, listFrame, 0, 0, 0, 1});
    // An empty list says how one gets there.
    anchors.push_back(PanelKit::placeListNote(emptyNote_, listFrame, root));

    const QRect cardFrame = fromBottom(kHeight, 416, 64, 422, 390);
    auto *card = new QWidget(root);
    card->setGeometry(cardFrame);
    Theme::card(card, 14);
    anchors.push_back({card, cardFrame, 0, 0, 1, 1});

    // Frames inside the card are measured from the card's own height rather than the window's.
    const int ch = cardFrame.height();
    std::vector<Anchor> inCard;
    auto caption = [&](const QString &text, QRect frame, double x, double w) {
        QLabel *l = PanelKit::caption(text);
        l->setParent(card);
        inCard.push_back({l, frame, x, 0, w, 0});
    };
    auto field = [&](QWidget *f, QRect frame, double x, double w, std::optional<QFont> font = std::nullopt) {
        inCard.push_back({PanelKit::input(f, frame, card, font), frame, x, 0, w, 0});
    };
    // One field a row, each as wide as the card allows: the user id's hint
    // ("GSTIN user id / PAN / login id") shows whole.
    caption(QStringLiteral("Client"), fromBottom(ch, 18, 356, 380, 14), 0, 1);
    field(client_, fromBottom(ch, 18, 320, 386, 30), 0, 1);
    caption(QStringLiteral("Portal"), fromBottom(ch, 18, 300, 380, 14), 0, 1);
    field(portal_, fromBottom(ch, 18, 264, 386, 30), 0, 1, Theme::font(12.5));
    caption(QStringLiteral("User ID"), fromBottom(ch, 18, 244, 380, 14), 0, 1);
    field(username_, fromBottom(ch, 18, 208, 386, 30), 0, 1);
    caption(QStringLiteral("Password"), fromBottom(ch, 18, 188, 380, 14), 0, 1);
    field(password_, fromBottom(ch, 18, 152, 386, 30), 0, 1);
    caption(QStringLiteral("Login page"), fromBottom(ch, 18, 132, 380, 14), 0, 1);
    field(urlField_, fromBottom(ch, 18, 96, 386, 30), 0, 1);
    caption(QStringLiteral("Note (optional)"), fromBottom(ch, 18, 76, 380, 14), 0, 1);
    field(note_, fromBottom(ch, 18, 40, 386, 30), 0, 1);
    anchorChildren(card, cardFrame.size(), inCard);

    status_->setParent(root);
    status_->setFont(Theme::font(11.5));
    // Caps the status at two lines of the current font plus two points; a longer message wraps and
    // is cut rather than pushing the buttons down.
    status_->setMaximumHeight(QFontMetrics(status_->font()).lineSpacing() * 2 + 2);
    anchors.push_back({status_, fromBottom(kHeight, 416, 20, 280, 34), 0, 1, 1, 0});

    Theme::secondaryButton(newButton_);
    Theme::primaryButton(saveButton_);
    Theme::secondaryButton(deleteButton_);
    Theme::primaryButton(signInButton_);
    for (QPushButton *b : {newButton_, saveButton_, deleteButton_, signInButton_})
        b->setParent(root);
    anchors.push_back({newButton_, fromBottom(kHeight, 22, 20, 118, 32), 0, 1});
    anchors.push_back({saveButton_, fromBottom(kHeight, 148, 20, 118, 32), 0, 1});
    anchors.push_back({deleteButton_, fromBottom(kHeight, 274, 20, 128, 32), 0, 1});
    // Open & sign in is the only button anchored to the right edge, so it follows the window's
    // width while the other three stay on the left.
    anchors.push_back({signInButton_, fromBottom(kHeight, 708, 20, 130, 32), 1, 1});

    anchorChildren(root, QSize(kWidth, kHeight), anchors);
    // Children created on a root that is not yet shown stay hidden until shown, so each is shown
    // explicitly.
    for (QObject *o : root->children())
        if (auto *w = qobject_cast<QWidget *>(o))
            w->show();
    // Raised so the note sits above the list card it overlays.
    emptyNote_->raise();
    emptyNote_->setVisible(items_.empty());
    updateButtons();

    PanelKit::replaceRoot(this, old, root);
    root_ = root;
}

void PortalLoginsWindow::reload()
{
    // items_ and the model rows share one order, so a row index is an index into items_ in
    // selectionChanged.
    items_ = PortalVault::all();
    // Removing rows and reselecting below would otherwise call selectionChanged and load a login
    // into the form mid-rebuild.
    quietSelection_ = true;
    model_->removeRows(0, model_->rowCount());
    for (const PortalLogin &l : items_) {
        auto *item = new QStandardItem(l.client);
        // Rows are read-only; edits go through the form and Save.
        item->setEditable(false);
        const QString detail = detailLine(l);
        item->setData(detail, DetailRole);
        model_->appendRow(item);
    }
    recolourRows();
    emptyNote_->setVisible(items_.empty());
    // The login in the form stays selected in the list.
    if (editing_) {
        // When editing_ names a login no longer in the vault, no row is selected and the form
        // keeps its text.
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i].id == *editing_)
                table_->selectRow(int(i));
    }
    quietSelection_ = false;
    updateButtons();
}

void PortalLoginsWindow::updateButtons()
{
    // Save takes a login chosen in the list or a new one typed in; Delete
    // only a chosen one.
    const bool typed = !trimmed(client_->text()).isEmpty() && !trimmed(username_->text()).isEmpty();
    saveButton_->setEnabled(editing_.has_value() || typed);
    // loaded() is null both when nothing is chosen and when the chosen id is gone from items_, so
    // Delete greys out in either case.
    deleteButton_->setEnabled(loaded() != nullptr);
}

void PortalLoginsWindow::recolourRows()
{
    // Colours are stored per item so that a theme change only needs this pass, not a rebuild of
    // the rows.
    for (int r = 0; r < model_->rowCount(); ++r) {
        QStandardItem *item = model_->item(r);
        item->setData(Theme::ink(), Qt::ForegroundRole);
        item->setData(detailColor(item->data(DetailRole).toString()), DetailColorRole);
    }
    // The delegate draws from item data, so the viewport is redrawn to show the new colours.
    table_->viewport()->update();
}

void PortalLoginsWindow::selectRow(int row)
{
    PanelKit::selectRow(table_, row);
}

void PortalLoginsWindow::selectionChanged()
{
    if (quietSelection_)
        return;
    const int row = PanelKit::selectedRow(table_);
    // A cleared selection or a row beyond items_ leaves the form as it is.
    if (row < 0 || row >= int(items_.size()))
        return;
    const PortalLogin &l = items_[size_t(row)];
    editing_ = l.id;
    client_->setText(l.client);
    username_->setText(l.username);
    urlField_->setText(l.url);
    note_->setText(l.note);
    // A login whose portal name is not in the combo leaves the combo on its current entry.
    const int p = portal_->findText(l.portal, Qt::MatchExactly);
    if (p >= 0)
        portal_->setCurrentIndex(p);
    // The stored password is never read back into the form; an empty box is what the status line
    // below describes as keeping it.
    password_->clear();
    status_->setStringValue(PortalVault::hasPassword(l.id)
                                ? QStringLiteral("Password is in the system keyring. Leave the box empty to keep it.")
                                : QStringLiteral("No password saved yet for this login."));
    updateButtons();
}

void PortalLoginsWindow::portalChanged()
{
    // Fills in the portal's catalogue address only when the field is empty, so an address the CA
    // typed is not overwritten.
    if (urlField_->text().isEmpty())
        urlField_->setText(PortalCatalogue::url(portal_->currentText()));
}

void PortalLoginsWindow::newItem()
{
    editing_.reset();
    // Clearing the selection under the quiet flag keeps selectionChanged from acting on the
    // change.
    quietSelection_ = true;
    table_->clearSelection();
    quietSelection_ = false;
    client_->clear();
    username_->clear();
    password_->clear();
    note_->clear();
    // Unlike portalChanged, this overwrites the address, since every other field of the form is
    // being cleared too.
    urlField_->setText(PortalCatalogue::url(portal_->currentText()));
    status_->setStringValue(QString());
    client_->setFocus();
    updateButtons();
}

void PortalLoginsWindow::saveItem()
{
    const QString client = trimmed(client_->text());
    const QString username = trimmed(username_->text());
    if (client.isEmpty() || username.isEmpty()) {
        status_->setStringValue(QStringLiteral("Client and user id are needed."));
        return;
    }
    PortalLogin login;
    // An existing login keeps its id, so the vault updates it; a new one gets an upper-case UUID
    // without braces as its id.
    login.id = editing_ ? *editing_ : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    login.client = client;
    // With no portal chosen in the combo the login is filed under "Other".
    login.portal = portal_->currentIndex() >= 0 ? portal_->currentText() : QStringLiteral("Other");
    login.username = username;
    login.url = trimmed(urlField_->text());
    login.note = note_->text();
    // Stored as seconds since the epoch with the milliseconds kept as the fraction.
    login.updated = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    std::optional<QString> password;
    // An empty box sends no password to upsert, so saving a login without retyping it does not
    // send an empty password.
    if (!password_->text().isEmpty())
        password = password_->text();

    const PortalVault::Saved saved = PortalVault::upsert(login, password);
    if (!saved.saved) {
        // Nothing was written: the form keeps what the CA typed, password too,
        // so that the save can be tried again.
        status_->setStringValue(saved.problem);
        return;
    }
    // editing_ is set before reload, so the saved login, new or old, is the row selected
    // afterwards.
    editing_ = login.id;
    password_->clear();
    if (saved.passwordStored)
        status_->setStringValue(QStringLiteral("Saved. Velto can sign in to ") + login.portal + QStringLiteral(" for ") +
                                login.client + QStringLiteral("."));
    else
        status_->setStringValue(saved.problem);
    reload();
}

// Looks up the editing_ id in items_ each time rather than holding on to a row index, which reload
// would make stale.
const PortalLogin *PortalLoginsWindow::loaded() const
{
    if (!editing_)
        return nullptr;
    for (const PortalLogin &l : items_)
        if (l.id == *editing_)
            return &l;
    return nullptr;
}

void PortalLoginsWindow::deleteItem()
{
    const PortalLogin *found = loaded();
    if (!found)
        return;
    // A copy, because newItem and reload below replace items_ and would leave the pointer
    // dangling.
    const PortalLogin login = *found;
    Dialogs::Alert question;
    question.title = QStringLiteral("Delete the ") + login.portal + QStringLiteral(" login for ") + login.client +
                     QStringLiteral("?");
    question.text = QStringLiteral("The password is removed from the system keyring of this computer too.");
    question.style = Dialogs::Style::Warning;
    question.buttons = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
    // Delete is the first button; Cancel or any other answer leaves everything as it was.
    if (Dialogs::ask(question) != 0)
        return;
    const PortalVault::Saved removed = PortalVault::remove(login.id);
    if (!removed.saved) {
        // The login is still there: keep it in the form and say why.
        status_->setStringValue(removed.problem);
        // editing_ is unchanged, so reload reselects the login that could not be removed.
        reload();
        return;
    }
    // Clears the form and editing_ before reload, so no row is reselected; it also clears the
    // status, hence the keyring problem is set after it.
    newItem();
    if (!removed.passwordStored)
        status_->setStringValue(removed.problem);
    reload();
}

void PortalLoginsWindow::signIn()
{
    const PortalLogin *login = loaded();
    if (!login) {
        status_->setStringValue(QStringLiteral("Pick a saved login first."));
        return;
    }
    // Nothing happens here when no handler is set.
    if (onSignIn)
        onSignIn(*login);
}

void PortalLoginsWindow::repaint()
{
    // build replaces the status widget's place in the layout, so its text is saved first and put
    // back afterwards.
    const QString text = status_->stringValue();
    build();
    // Row colours come from Theme at the time they are set, so they are read again for the new
    // appearance.
    recolourRows();
    status_->setStringValue(text);
}
