/*
 * Lists the integrations read from IntegrationStore on the left and edits one in a form on the
 * right. Choosing a row copies that record into the form and sets editing_ to its id. New clears
 * editing_ and refills the form from the chosen preset. Save and Delete read the store's whole
 * list, replace or drop the record by id, write it back and reload the rows. quietSelection_ mutes
 * selectionChanged while the code itself changes the selection, so the form keeps what the user
 * typed. build() makes a fresh root each time, which repaint() uses to redraw in the current theme
 * while keeping the selection, editing_ and the status.
 */
#include "panels/IntegrationsWindow.h"

#include "core/Characters.h"
#include "ui/PanelKit.h"
#include "ui/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QUuid>
#include <QVBoxLayout>

using PanelKit::Anchor;
using PanelKit::fromBottom;

namespace {

// The design size: the window opens at it, and the root's anchors are laid out against it.
constexpr int kWidth = 900;
constexpr int kHeight = 720;

// Shown when the store is not readable before a save or delete, or when the save itself fails.
const QString kUnreadable = QStringLiteral(
    "integrations.json could not be read, so nothing was saved. Move or mend the file, then try again.");

// Two lines per record: the title, then kind and command.
class IntegrationRowView : public PanelRowView {
public:
    using PanelRowView::PanelRowView;

protected:
    // In a 48-pixel row the title band is 17 high and ends 25 above the row's bottom, so it starts
    // 6 from the top. The detail band is 14 high and ends 8 above the bottom, so it starts at 26.
    // Both bands are elided to at most 250 pixels.
    void paintCell(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect r = option.rect;
        painter->save();
        const QFont first = Theme::font(13, QFont::Medium);
        painter->setFont(first);
        // reload() sets this role to ink for an enabled record and muted for a disabled one. So
        // only the title shows the enabled state; the detail line below is always muted.
        painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
        const QRect top(r.x() + 18, r.bottom() + 1 - 25 - 17, std::min(250, r.width() - 18), 17);
        painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(first).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                         top.width()));
        const QFont second = Theme::mono(11);
        painter->setFont(second);
        painter->setPen(Theme::muted());
        const QRect bottom(r.x() + 18, r.bottom() + 1 - 8 - 14, std::min(250, r.width() - 18), 14);
        painter->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(second).elidedText(index.data(IntegrationsWindow::DetailRole).toString(),
                                                          Qt::ElideRight, bottom.width()));
        painter->restore();
    }
};

} // namespace

// The widgets are made here because build() runs again on each repaint and only reparents and
// places them. presetChanged() comes after build() so the form starts filled from the first
// preset.
IntegrationsWindow::IntegrationsWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Integrations"));
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    resize(kWidth, kHeight);
    setMinimumSize(820, 680);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("row"));
    model_ = new QStandardItemModel(0, 1, table_);
    table_->setModel(model_);
    table_->setItemDelegate(new IntegrationRowView(table_));
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(48);
    // Each user selection goes through selectionChanged(), which does nothing while
    // quietSelection_ is set.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });

    preset_ = new QComboBox;
    // The combo's items follow the order of presets(), so presetChanged() can use the combo index
    // as an index into that list.
    for (const IntegrationPreset &p : IntegrationStore::presets())
        preset_->addItem(p.title);
    connect(preset_, &QComboBox::activated, this, [this] { presetChanged(); });

    mcpButton_ = new QPushButton(QStringLiteral("MCP server"));
    cliButton_ = new QPushButton(QStringLiteral("CLI tool"));
    // Segment 0 is MCP and 1 is CLI; saveItem() maps these back to "mcp" and "cli".
    connect(mcpButton_, &QPushButton::clicked, this, [this] { setKind(0); });
    connect(cliButton_, &QPushButton::clicked, this, [this] { setKind(1); });

    title_ = new QLineEdit;
    title_->setPlaceholderText(QStringLiteral("Tally at the office"));
    name_ = new QLineEdit;
    name_->setPlaceholderText(QStringLiteral("tally"));
    command_ = new QLineEdit;
    command_->setPlaceholderText(QStringLiteral("npx  \u00b7  /usr/local/bin/erp-export  \u00b7  python3"));
    args_ = new QLineEdit;
    args_->setPlaceholderText(QStringLiteral("-y tally-mcp-server"));
    env_ = new QPlainTextEdit;
    notes_ = new QPlainTextEdit;
    enabled_ = new QCheckBox(QStringLiteral("enabled"));
    enabled_->setChecked(true);

    emptyNote_ = PanelKit::listNote(
        QStringLiteral("No integrations yet. Pick one under Start from or fill in the form, then press Save."));

    status_ = new PanelStatusField;
    status_->setWordWrap(true);

    newButton_ = new QPushButton(QStringLiteral("New"));
    saveButton_ = new QPushButton(QStringLiteral("Save"));
    deleteButton_ = new QPushButton(QStringLiteral("Delete"));
    connect(newButton_, &QPushButton::clicked, this, [this] { newItem(); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { saveItem(); });
    connect(deleteButton_, &QPushButton::clicked, this, [this] { deleteItem(); });

    build();
    presetChanged();
    QPointer<IntegrationsWindow> self(this);
    // The theme callback holds a QPointer, so it does nothing once the window is gone.
    watch_ = std::make_unique<PanelThemeWatch>(this, [self] {
        if (self)
            self->repaint();
    });
    reload();
    // Only a warning on open; saveItem() and deleteItem() check the store again and refuse to
    // write.
    if (!IntegrationStore::readable())
        status_->setStringValue(QStringLiteral("integrations.json could not be read. Velto keeps it as it is: mend or "
                                               "move it to add integrations here."));
}

IntegrationsWindow::~IntegrationsWindow() = default;

QString IntegrationsWindow::detailLine(const Integration &i)
{
    // For example, kind "mcp", command "npx" and args "-y tally-mcp-server" give "MCP · npx -y
    // tally-mcp-server". Any other kind gives "CLI · ", and empty args add no trailing space.
    QString line = (i.kind == QStringLiteral("mcp") ? QStringLiteral("MCP \u00b7 ") : QStringLiteral("CLI \u00b7 ")) +
                   i.command;
    if (!i.args.isEmpty())
        line += u' ' + i.args;
    return line;
}

QString IntegrationsWindow::cleanName(const QString &typed)
{
    return Characters::kebabName(typed);
}

void IntegrationsWindow::build()
{
    PanelKit::prepare(this);
    // The old root is kept until replaceRoot swaps in the new one, then root_ points at the new
    // root.
    QWidget *old = root_;
    QWidget *root = PanelKit::root(QSize(kWidth, kHeight));
    std::vector<Anchor> anchors;

    QLabel *title = PanelKit::title(QStringLiteral("Connect the firm's own tools"));
    title->setParent(root);
    anchors.push_back({title, fromBottom(kHeight, 22, 672, 600, 28)});
    QLabel *subtitle = PanelKit::subtitle(
        QStringLiteral("An MCP server becomes tools Velto can call (Tally, Zoho, your own scripts). A CLI tool is a "
                       "command Velto may run inside the workspace (an ERP export, a converter). Everything stays on "
                       "this computer. Restart Velto after saving."),
        true);
    subtitle->setParent(root);
    anchors.push_back({subtitle, fromBottom(kHeight, 22, 626, 856, 40), 0, 0, 1, 0});

    const QRect listFrame = fromBottom(kHeight, 22, 64, 300, 550);
    QWidget *list = PanelKit::listCard(table_, listFrame, root);
    anchors.push_back({list, listFrame, 0, 0, 0, 1});
    anchors.push_back(PanelKit::placeListNote(emptyNote_, listFrame, root));

    const QRect cardFrame = fromBottom(kHeight, 336, 64, 542, 550);
    auto *card = new QWidget(root);
    card->setGeometry(cardFrame);
    Theme::card(card, 14);
    anchors.push_back({card, cardFrame, 0, 0, 1, 1});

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
    caption(QStringLiteral("Start from"), fromBottom(ch, 18, 510, 480, 14), 0, 0);
    field(preset_, fromBottom(ch, 16, 474, 510, 28), 0, 1, Theme::font(12.5));
    caption(QStringLiteral("Kind"), fromBottom(ch, 18, 446, 480, 14), 0, 0);
    // The kind buttons outlive each root, so every build moves them into the new card.
    for (QPushButton *b : {mcpButton_, cliButton_})
        b->setParent(card);
    inCard.push_back({mcpButton_, fromBottom(ch, 18, 411, 118, 26)});
    inCard.push_back({cliButton_, fromBottom(ch, 140, 411, 118, 26)});
    // Repaints the chips so they take the current theme's colours.
    paintKind();
    caption(QStringLiteral("Title"), fromBottom(ch, 18, 382, 247, 14), 0, 0.5);
    caption(QStringLiteral("Id (kebab-case)"), fromBottom(ch, 277, 382, 247, 14), 0.5, 0.5);
    field(title_, fromBottom(ch, 18, 346, 247, 30), 0, 0.5);
    field(name_, fromBottom(ch, 277, 346, 247, 30), 0.5, 0.5);
    caption(QStringLiteral("Command / executable"), fromBottom(ch, 18, 318, 247, 14), 0, 0.5);
    caption(QStringLiteral("Arguments (MCP)"), fromBottom(ch, 277, 318, 247, 14), 0.5, 0.5);
    field(command_, fromBottom(ch, 18, 282, 247, 30), 0, 0.5);
    field(args_, fromBottom(ch, 277, 282, 247, 30), 0.5, 0.5);
    caption(QStringLiteral("Environment (MCP, KEY=value per line)"), fromBottom(ch, 18, 254, 480, 14), 0, 0);
    const QRect envFrame = fromBottom(ch, 18, 192, 506, 56);
    inCard.push_back({PanelKit::textArea(env_, envFrame, card, Theme::mono(12)), envFrame, 0, 0, 1, 0});
    caption(QStringLiteral("What it does (Velto reads this)"), fromBottom(ch, 18, 178, 480, 14), 0, 0);
    const QRect notesFrame = fromBottom(ch, 18, 92, 506, 80);
    inCard.push_back({PanelKit::textArea(notes_, notesFrame, card, Theme::font(12.5)), notesFrame, 0, 0, 1, 0});
    enabled_->setParent(card);
    enabled_->setFont(Theme::font(12.5));
    PanelKit::setTextColor(enabled_, Theme::ink());
    PanelKit::checkBox(enabled_);
    inCard.push_back({enabled_, fromBottom(ch, 16, 60, 160, 20)});
    PanelKit::anchorChildren(card, cardFrame.size(), inCard);

    status_->setParent(root);
    status_->setFont(Theme::font(11.5));
    // Caps the status at two lines of text plus 2 pixels.
    status_->setMaximumHeight(QFontMetrics(status_->font()).lineSpacing() * 2 + 2);
    anchors.push_back({status_, fromBottom(kHeight, 336, 20, 542, 32), 0, 1, 1, 0});

    Theme::secondaryButton(newButton_);
    Theme::primaryButton(saveButton_);
    Theme::secondaryButton(deleteButton_);
    for (QPushButton *b : {newButton_, saveButton_, deleteButton_})
        b->setParent(root);
    anchors.push_back({newButton_, fromBottom(kHeight, 22, 20, 92, 32), 0, 1});
    anchors.push_back({saveButton_, fromBottom(kHeight, 124, 20, 92, 32), 0, 1});
    anchors.push_back({deleteButton_, fromBottom(kHeight, 226, 20, 92, 32), 0, 1});

    PanelKit::anchorChildren(root, QSize(kWidth, kHeight), anchors);
    // In Qt, a widget moved under a new parent stays hidden until shown. So each direct child of
    // the root and of the card is shown here.
    for (QObject *o : root->children())
        if (auto *w = qobject_cast<QWidget *>(o))
            w->show();
    for (QObject *o : card->children())
        if (auto *w = qobject_cast<QWidget *>(o))
            w->show();

    // Raised above the list card so it is drawn over the empty table.
    emptyNote_->raise();
    emptyNote_->setVisible(items_.isEmpty());
    updateButtons();

    PanelKit::replaceRoot(this, old, root);
    root_ = root;
}

void IntegrationsWindow::updateButtons()
{
    // Delete removes the integration chosen in the list; with none chosen
    // the form is a new one and there is nothing to remove.
    deleteButton_->setEnabled(editing_.has_value());
}

void IntegrationsWindow::paintKind()
{
    Theme::chip(mcpButton_, kind_ == 0);
    Theme::chip(cliButton_, kind_ == 1);
}

void IntegrationsWindow::setKind(int segment)
{
    // Any segment other than 0 is taken as CLI, so setKind(5) picks CLI.
    kind_ = segment == 0 ? 0 : 1;
    paintKind();
}

void IntegrationsWindow::reload()
{
    items_ = IntegrationStore::all();
    // Rows are removed and added again under quietSelection_, so selectionChanged() does not
    // reload the form from them.
    quietSelection_ = true;
    model_->removeRows(0, model_->rowCount());
    for (const Integration &i : items_) {
        auto *item = new QStandardItem(i.title);
        item->setEditable(false);
        item->setData(detailLine(i), DetailRole);
        item->setData(i.enabled ? Theme::ink() : Theme::muted(), Qt::ForegroundRole);
        model_->appendRow(item);
    }
    // Selects the row whose id matches editing_. If that id is gone from the store, no row is
    // selected and editing_ is left as it is.
    if (editing_)
        for (qsizetype k = 0; k < items_.size(); ++k)
            if (items_[k].id == *editing_)
                table_->selectRow(int(k));
    quietSelection_ = false;
    table_->viewport()->update();
    emptyNote_->setVisible(items_.isEmpty());
    updateButtons();
}

void IntegrationsWindow::selectRow(int row)
{
    PanelKit::selectRow(table_, row);
}

void IntegrationsWindow::selectionChanged()
{
    if (quietSelection_)
        return;
    // With no selection the row is -1, so clearing the selection leaves the form and editing_
    // untouched.
    const int row = PanelKit::selectedRow(table_);
    if (row < 0 || row >= items_.size())
        return;
    const Integration &i = items_[row];
    // From here on, Save overwrites this record and presetChanged() no longer touches the form.
    editing_ = i.id;
    setKind(i.kind == QStringLiteral("mcp") ? 0 : 1);
    title_->setText(i.title);
    name_->setText(i.name);
    command_->setText(i.command);
    args_->setText(i.args);
    env_->setPlainText(i.env);
    notes_->setPlainText(i.notes);
    enabled_->setChecked(i.enabled);
    status_->setStringValue(QString());
    updateButtons();
}

void IntegrationsWindow::presetChanged()
{
    // While a saved record is being edited, picking a preset does not change the form.
    if (editing_)
        return;
    const QList<IntegrationPreset> &presets = IntegrationStore::presets();
    // An index outside the list, such as -1 from a combo with no current item, falls back to the
    // first preset.
    const int index = preset_->currentIndex() >= 0 && preset_->currentIndex() < presets.size()
                          ? preset_->currentIndex()
                          : 0;
    const IntegrationPreset &p = presets[index];
    setKind(p.kind == QStringLiteral("mcp") ? 0 : 1);
    // A preset titled "Custom…" leaves title and id empty. Otherwise the id is the first word of
    // the lower-cased title, so "Tally Prime" gives "tally". The env field is never set from a
    // preset.
    if (p.title.startsWith(QStringLiteral("Custom"))) {
        title_->clear();
        name_->clear();
    } else {
        title_->setText(p.title);
        name_->setText(p.title.toLower().split(u' ').value(0));
    }
    command_->setText(p.command);
    args_->setText(p.args);
    notes_->setPlainText(p.notes);
}

void IntegrationsWindow::newItem()
{
    // editing_ must be cleared first, or presetChanged() below would return without refilling the
    // form.
    editing_.reset();
    quietSelection_ = true;
    table_->clearSelection();
    quietSelection_ = false;
    // Cleared here because presets do not set the environment, so the old text would otherwise
    // stay.
    env_->clear();
    presetChanged();
    status_->setStringValue(QString());
    updateButtons();
}

void IntegrationsWindow::saveItem()
{
    // The id is cleaned before the check, so an id of only spaces counts as empty. The checks then
    // run in order: id and command present, id not reserved, store readable.
    const QString name = cleanName(name_->text());
    const QString command = Characters::trimSpacesTabs(command_->text());
    if (name.isEmpty() || command.isEmpty()) {
        status_->setStringValue(QStringLiteral("Give it an id and a command."));
        return;
    }
    if (IntegrationStore::nameTaken(name)) {
        status_->setStringValue(QStringLiteral("The id ") + name +
                                QStringLiteral(" belongs to Velto's own setup. Could not save: choose another id."));
        return;
    }
    if (!IntegrationStore::readable()) {
        status_->setStringValue(kUnreadable);
        return;
    }
    Integration record;
    // A new record gets an upper-case UUID without braces; an edited record keeps its id.
    record.id = editing_ ? *editing_ : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    record.kind = kind_ == 0 ? QStringLiteral("mcp") : QStringLiteral("cli");
    record.name = name;
    // An empty title falls back to the cleaned id.
    record.title = title_->text().isEmpty() ? name : title_->text();
    record.command = command;
    record.args = Characters::trimSpacesTabs(args_->text());
    record.env = env_->toPlainText();
    record.notes = notes_->toPlainText().trimmed();
    record.enabled = enabled_->isChecked();

    // Reads the list fresh from the store rather than using items_. Any record with the same id is
    // dropped and the new one appended, so an edited record moves to the end of the list.
    QList<Integration> list = IntegrationStore::all();
    list.removeIf([&](const Integration &i) { return i.id == record.id; });
    list << record;
    if (!IntegrationStore::save(list)) {
        status_->setStringValue(kUnreadable);
        return;
    }
    // Set before reload() so the saved record's row comes back selected.
    editing_ = record.id;
    reload();
    status_->setStringValue(QStringLiteral("Saved into Velto's config. Quit and reopen Velto to load it."));
}

void IntegrationsWindow::deleteItem()
{
    if (!editing_)
        return;
    if (!IntegrationStore::readable()) {
        status_->setStringValue(kUnreadable);
        return;
    }
    QList<Integration> list = IntegrationStore::all();
    const QString id = *editing_;
    list.removeIf([&](const Integration &i) { return i.id == id; });
    if (!IntegrationStore::save(list)) {
        status_->setStringValue(kUnreadable);
        return;
    }
    // newItem() clears editing_ before reload(), so no row is reselected and the form returns to
    // the preset. The message below then replaces the status that newItem() cleared.
    newItem();
    reload();
    status_->setStringValue(QStringLiteral("Removed. Quit and reopen Velto."));
}

void IntegrationsWindow::repaint()
{
    // The selected row and the status text are read before build() replaces the root.
    const int row = PanelKit::selectedRow(table_);
    const QString statusText = status_->stringValue();
    build();
    quietSelection_ = true;
    // Restored after the rows are rebuilt. The row is reselected under quietSelection_, so the
    // form's widgets keep what was typed in them.
    const std::optional<QString> editing = editing_;
    reload();
    if (row >= 0)
        table_->selectRow(row);
    editing_ = editing;
    quietSelection_ = false;
    status_->setStringValue(statusText);
}
