/*
 * Shows a window for the user's own skills or agents, stored as files under OC_DIR, and lets them
 * create one from a template, edit it as plain text, save, delete or reveal it. The constructor
 * makes the widgets once; build() places them on a fresh root, and repaint() repeats that when the
 * theme changes while keeping the selected row and the path text. reload() scans the folder for
 * the current kind_, keeps only names that ownedByFirm accepts, and refills the model. Choosing a
 * row loads its file and sets current_, and every action re-checks ownedByFirm on current_ before
 * touching disk.
 */
#include "skills/SkillsWindow.h"

#include "core/Characters.h"
#include "core/EnvFile.h"
#include "core/Globals.h"
#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "skills/Catalog.h"
#include "skills/SkillInstall.h"
#include "skills/SkillText.h"
#include "ui/PanelKit.h"
#include "ui/Theme.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

using PanelKit::Anchor;
using PanelKit::fromBottom;

namespace {

// Default and minimum window sizes; build() also falls back to the defaults before the window has
// a size, using 30 less for the height.
constexpr int kWidth = 900;
constexpr int kHeight = 600;
constexpr int kMinWidth = 600;
constexpr int kMinHeight = 400;

// One name per row, 12.5 pt ink, cut at the tail.
class NameRowView : public PanelRowView {
public:
    using PanelRowView::PanelRowView;

protected:
    // Only the name is drawn, in a fixed 200×18 box offset 16 right and 7 down inside each 32 px
    // row, so a name wider than 200 px ends in an ellipsis.
    void paintCell(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        const QFont font = Theme::font(12.5);
        painter->setFont(font);
        painter->setPen(Theme::ink());
        const QRect r(option.rect.x() + 16, option.rect.y() + 7, 200, 18);
        painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                        r.width()));
        painter->restore();
    }
};

// A label that cuts its text at the head, so a long path keeps its end.
class HeadCutLabel : public QLabel {
public:
    // The full text is kept so each resize re-elides from the original rather than from text that
    // was already cut.
    void setFullText(const QString &text)
    {
        full_ = text;
        cut();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        cut();
    }

private:
    // ElideLeft drops characters at the front and keeps the tail; the width is clamped at 0 for a
    // label that has not been sized yet.
    void cut() { setText(fontMetrics().elidedText(full_, Qt::ElideLeft, std::max(0, width()))); }
    QString full_;
};

// The agent template takes no name, because an agent's name is only its file name, which fileFor
// derives.
QString agentTemplate()
{
    return QStringLiteral("---\ndescription: What this agent is for\nmode: primary\nmodel: hallix/pavi-smart\n"
                          "temperature: 0.3\nowner: firm\n---\n\nYou are \u2026\n\nRules:\n-");
}

// The name and author go into the front matter and the title becomes the heading; for example, the
// name gst-annual-return yields "name: gst-annual-return".
QString skillTemplate(const QString &name, const QString &author, const QString &title)
{
    return QStringLiteral("---\nname: ") + name +
           QStringLiteral("\ndescription: When to use this skill \u2014 one or two lines. Velto reads this to decide.\n"
                          "license: Proprietary\nmetadata:\n  author: ") +
           author + QStringLiteral("\n  owner: firm\n  area: gst\n---\n\n# ") + title +
           QStringLiteral("\n\n## When this applies\n\n(the situation)\n\n## Steps\n\n1.\n2.\n\n## Check before filing\n\n-");
}

} // namespace

// For example, with home /home/a, /home/a/x becomes ~/x and /home/a becomes ~, while /home/ab
// stays whole because only home followed by a slash counts; an empty home returns the path
// unchanged.
QString SkillsWindow::tilde(const QString &path, const QString &home)
{
    // Only a leading home folder, as a whole folder, is shortened.
    if (home.isEmpty())
        return path;
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

// The buttons, chips, labels, table and editor are created before build() because build()
// reparents and places them. build() runs before reload(), which refills the table and sets the
// button states.
SkillsWindow::SkillsWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Skills & Agents"));
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    resize(kWidth, kHeight);
    setMinimumSize(kMinWidth, kMinHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    table_ = new QTableView;
    model_ = new QStandardItemModel(0, 1, table_);
    model_->setHorizontalHeaderLabels({QStringLiteral("name")});
    table_->setModel(model_);
    table_->setItemDelegate(new NameRowView(table_));
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(32);
    table_->horizontalHeader()->setDefaultSectionSize(220);
    // reload() and repaint() block this model's signals while they change rows, so the editor is
    // not reloaded underneath the user.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });

    editor_ = new QPlainTextEdit;

    skillsChip_ = new QPushButton(QStringLiteral("Skills"));
    agentsChip_ = new QPushButton(QStringLiteral("Agents"));
    // The tag matches the value each chip passes to switchKind.
    skillsChip_->setProperty("tag", 0);
    agentsChip_->setProperty("tag", 1);
    connect(skillsChip_, &QPushButton::clicked, this, [this] { switchKind(0); });
    connect(agentsChip_, &QPushButton::clicked, this, [this] { switchKind(1); });

    newButton_ = new QPushButton(QStringLiteral("New"));
    saveButton_ = new QPushButton(QStringLiteral("Save"));
    deleteButton_ = new QPushButton(QStringLiteral("Delete"));
    revealButton_ = new QPushButton(QStringLiteral("Reveal"));
    connect(newButton_, &QPushButton::clicked, this, [this] { newItem(); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { saveItem(); });
    connect(deleteButton_, &QPushButton::clicked, this, [this] { deleteItem(); });
    connect(revealButton_, &QPushButton::clicked, this, [this] { reveal(); });

    pathLabel_ = new HeadCutLabel;
    emptyNote_ = new QLabel(QStringLiteral(
        "Nothing here yet. New writes a procedure of your own; Hallix's own skills run in the background."));
    emptyNote_->setWordWrap(true);
    emptyNote_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    build();
    // The theme callback holds a QPointer, so a callback that arrives after the window is gone
    // does nothing.
    QPointer<SkillsWindow> self(this);
    watch_ = std::make_unique<PanelThemeWatch>(this, [self] {
        if (self)
            self->repaint();
    });
    reload();
}

SkillsWindow::~SkillsWindow() = default;

QString SkillsWindow::folder() const
{
    // Skills and agents each live in their own folder under OC_DIR; kind_ picks which one.
    return joinPath(OC_DIR, kind_ == Kind::Skill ? QStringLiteral("skills") : QStringLiteral("agents"));
}

QString SkillsWindow::fileFor(const QString &name) const
{
    // A skill is a folder with SKILL.md inside, e.g. skills/foo/SKILL.md; an agent is a single
    // file, e.g. agents/foo.md.
    return kind_ == Kind::Skill ? joinPath(joinPath(folder(), name), QStringLiteral("SKILL.md"))
                                : joinPath(folder(), name + QStringLiteral(".md"));
}

QString SkillsWindow::targetFor(const QString &name) const
{
    // The target is what gets created, removed or revealed: the whole folder for a skill, the file
    // itself for an agent.
    return kind_ == Kind::Skill ? joinPath(folder(), name) : fileFor(name);
}

bool SkillsWindow::ownedByFirm(const QString &name) const
{
    // An item counts as the user's own only when SkillInstall::stamped accepts its file; the
    // listing and every action filter on this.
    return SkillInstall::stamped(fileFor(name));
}

bool SkillsWindow::nameTaken(const QString &name) const
{
    const QFileInfo info(targetFor(name));
    // QFileInfo::exists follows symlinks, so a dangling link reads as missing; isSymLink still
    // catches it, and a new item never replaces a link.
    return info.exists() || info.isSymLink();
}

void SkillsWindow::setPath(const QString &text)
{
    // The full text is stored so repaint() can restore it after a rebuild, including a "saved ·"
    // prefix.
    pathText_ = text;
    static_cast<HeadCutLabel *>(pathLabel_)->setFullText(text);
}

void SkillsWindow::build()
{
    PanelKit::prepare(this);
    // The current size is used once it is known, and it never drops below the minimum.
    const int W = std::max(width() > 0 ? width() : kWidth, kMinWidth);
    const int H = std::max(height() > 0 ? height() : kHeight - 30, kMinHeight);
    // The old root stays in place until replaceRoot swaps in the new one, so the window is never
    // left empty.
    QWidget *old = root_;
    QWidget *root = PanelKit::root(QSize(W, H));
    std::vector<Anchor> anchors;

    for (QPushButton *chip : {skillsChip_, agentsChip_})
        chip->setParent(root);
    anchors.push_back({skillsChip_, fromBottom(H, 18, H - 40, 86, 26)});
    anchors.push_back({agentsChip_, fromBottom(H, 110, H - 40, 86, 26)});
    // The four buttons are 88 wide, 94 apart, starting at x 214: 214, 308, 402, 496.
    int x = 214;
    for (QPushButton *b : {newButton_, saveButton_, deleteButton_, revealButton_}) {
        b->setParent(root);
        anchors.push_back({b, fromBottom(H, x, H - 42, 88, 30)});
        x += 94;
    }

    pathLabel_->setParent(root);
    pathLabel_->setFont(Theme::mono(11));
    PanelKit::setTextColor(pathLabel_, Theme::muted());
    pathLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    anchors.push_back({pathLabel_, fromBottom(H, 596, H - 34, W - 614, 16), 0, 0, 1, 0});

    emptyNote_->setParent(root);
    emptyNote_->setFont(Theme::font(11.5));
    PanelKit::setTextColor(emptyNote_, Theme::muted());
    // The list card is 240 wide at x 18; the editor starts at 272, leaving a 14 px gap.
    const QRect listFrame = fromBottom(H, 18, 18, 240, H - 74);
    // Inside the list's card, 12 in from its sides, like the rows.
    anchors.push_back({emptyNote_, QRect(listFrame.left() + 12, listFrame.top() + 14, listFrame.width() - 24, 54)});

    QWidget *list = PanelKit::listCard(table_, listFrame, root);
    anchors.push_back({list, listFrame, 0, 0, 0, 1});

    const QRect editorFrame = fromBottom(H, 272, 18, W - 290, H - 74);
    QWidget *area = PanelKit::textArea(editor_, editorFrame, root, Theme::mono(12.5));
    Theme::card(area, 14);
    editor_->document()->setDocumentMargin(11); // the text sits 12 in from the sides, 10 from the top
    anchors.push_back({area, editorFrame, 0, 0, 1, 1});

    PanelKit::anchorChildren(root, QSize(W, H), anchors);
    // Styled once placed: the rounding follows the size.
    paintChips();
    Theme::secondaryButton(newButton_);
    Theme::primaryButton(saveButton_);
    Theme::secondaryButton(deleteButton_);
    Theme::secondaryButton(revealButton_);
    // Qt hides a widget when it is reparented, so each child of the new root must be shown again.
    for (QObject *o : root->children())
        if (auto *w = qobject_cast<QWidget *>(o))
            w->show();
    // The note is raised above the list card, which is created after it and would otherwise cover
    // it.
    emptyNote_->raise();
    emptyNote_->setVisible(items_.isEmpty());
    PanelKit::replaceRoot(this, old, root);
    root_ = root;
}

void SkillsWindow::paintChips()
{
    for (QPushButton *chip : {skillsChip_, agentsChip_}) {
        // A chip is on when it matches kind_: the agents chip for Agent, the skills chip for
        // Skill.
        const bool on = (chip == agentsChip_) == (kind_ == Kind::Agent);
        QColor border = on ? Theme::royal() : Theme::line();
        if (on)
            border.setAlphaF(0.35f);
        chip->setFlat(true);
        // The 13 px radius is half the 26 px chip height, which gives each chip fully round ends.
        chip->setStyleSheet(
            QStringLiteral("QPushButton{border:1px solid %1;border-radius:13px;background:%2;color:%3;padding:0}")
                .arg(Theme::qss(border), Theme::qss(on ? Theme::selected() : Theme::surface2()),
                     Theme::qss(on ? Theme::royal() : Theme::ink2())));
        chip->setFont(Theme::font(12.5, on ? QFont::Medium : QFont::Normal));
        // The selected state is also given as an accessible description, since the colours alone
        // do not expose it.
        chip->setAccessibleDescription(on ? QStringLiteral("selected") : QString());
    }
}

void SkillsWindow::reload()
{
    const QString dir = folder();
    // The folder is created first, so the first run lists an empty folder instead of failing.
    QDir().mkpath(dir);
    QStringList names;
    for (const QString &entry :
         QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // Hidden entries are listed, but for skills any dot-named entry is dropped; for agents,
        // any entry ending in .md is kept minus that suffix, and ownedByFirm then removes names
        // whose file is not stamped.
        if (kind_ == Kind::Skill) {
            if (!entry.startsWith(QLatin1Char('.')))
                names << entry;
        } else if (entry.endsWith(QStringLiteral(".md"))) {
            names << entry.chopped(3);
        }
    }
    names.removeIf([this](const QString &name) { return !ownedByFirm(name); });
    // Code point order, no locale rules.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
    items_ = names;

    // The blocker keeps clearing the rows from firing selectionChanged; current_ and the editor
    // are left as they were, so the loaded item stays editable after a refresh.
    const QSignalBlocker quiet(table_->selectionModel());
    model_->removeRows(0, model_->rowCount());
    for (const QString &name : items_) {
        auto *item = new QStandardItem(name);
        item->setEditable(false);
        model_->appendRow(item);
    }
    table_->viewport()->update();
    setPath(tilde(dir, HOME));
    emptyNote_->setVisible(items_.isEmpty());
    updateButtons();
}

void SkillsWindow::updateButtons()
{
    // Save and Delete act on the item loaded into the editor; with none
    // there is nothing for them to do.
    saveButton_->setEnabled(current_.has_value());
    deleteButton_->setEnabled(current_.has_value());
}

void SkillsWindow::selectRow(int row)
{
    PanelKit::selectRow(table_, row);
}

void SkillsWindow::selectionChanged()
{
    const int row = PanelKit::selectedRow(table_);
    // A deselect or a stale row index leaves current_ and the editor untouched.
    if (row < 0 || row >= items_.size())
        return;
    const QString name = items_[row];
    // A row whose stamp has gone also leaves the previous item loaded.
    if (!ownedByFirm(name))
        return;
    current_ = name;
    // A file that cannot be read opens as an empty editor.
    editor_->setPlainText(SkillText::readUtf8(fileFor(name)).value_or(QString()));
    updateButtons();
}

void SkillsWindow::switchKind(int tag)
{
    // Any tag other than 1 means skills.
    kind_ = tag == 1 ? Kind::Agent : Kind::Skill;
    paintChips();
    // current_ is cleared before reload(), so Save and Delete come back disabled for the new kind.
    current_.reset();
    editor_->clear();
    reload();
}

void SkillsWindow::newItem()
{
    const bool skill = kind_ == Kind::Skill;
    Dialogs::TextPrompt prompt;
    prompt.title = skill ? QStringLiteral("New skill") : QStringLiteral("New agent");
    prompt.text = skill ? QStringLiteral("A short name in kebab-case, e.g. gst-annual-return. Velto loads it when the "
                                         "work matches the description.")
                        : QStringLiteral("A short name, e.g. reviewer. Agents are alternative personalities you can "
                                         "pick in the chat.");
    prompt.accept = QStringLiteral("Create");
    prompt.cancel = QStringLiteral("Cancel");
    const auto typed = Dialogs::textPrompt(prompt);
    if (!typed)
        return;
    // The typed text is normalised by kebabName; if nothing usable is left, the prompt ends with
    // no message.
    const QString name = Characters::kebabName(*typed);
    if (name.isEmpty())
        return;
    const QString word = skill ? QStringLiteral("skill") : QStringLiteral("agent");
    // The name is checked before anything is written, so an existing item is never overwritten.
    if (nameTaken(name)) {
        Dialogs::alert(QStringLiteral("That name is already in use"),
                       QStringLiteral("Velto already has a ") + word + QStringLiteral(" called ") + name +
                           QStringLiteral(". Pick another name \u2014 yours will run alongside it."),
                       Dialogs::Style::Warning);
        return;
    }
    QString content;
    if (skill) {
        // A skill needs its own folder; an agent needs only the kind's folder.
        QDir().mkpath(targetFor(name));
        const QString author =
            readEnvFile(SEAT_ENV).value(QStringLiteral("PAVI_SEAT_EMAIL"), QStringLiteral("the firm"));
        // Dashes become spaces before capitalising, so gst-annual-return goes to
        // Catalog::capitalised as gst annual return.
        const QString title = Catalog::capitalised(QString(name).replace(u'-', u' '));
        content = skillTemplate(name, author, title);
    } else {
        QDir().mkpath(folder());
        content = agentTemplate();
    }
    SkillText::writeUtf8(fileFor(name), content); // a failure shows as an item that is not listed
    reload();
    // The new name is found only if its file is stamped and listed; selecting that row fires
    // selectionChanged, which loads the file into the editor.
    const qsizetype row = items_.indexOf(name);
    if (row >= 0)
        table_->selectRow(int(row));
    Dialogs::alert(QStringLiteral("Restart Velto to load it"),
                   QStringLiteral("New ") + word + QStringLiteral("s are picked up when Velto starts. Quit and open it "
                                                                  "again once you have written this one."),
                   Dialogs::Style::Informational);
}

void SkillsWindow::saveItem()
{
    // The stamp is checked again at save time, since the file may have changed on disk after it
    // was loaded.
    if (!current_ || !ownedByFirm(*current_))
        return;
    const QString file = fileFor(*current_);
    if (!SkillText::writeUtf8(file, editor_->toPlainText())) {
        // The editor keeps the text, so nothing typed is lost.
        Dialogs::alert(QStringLiteral("Could not save"), tilde(file, HOME) + QStringLiteral(" could not be written."),
                       Dialogs::Style::Warning);
        return;
    }
    // The label keeps this marker until reload() or another setPath replaces it.
    setPath(QStringLiteral("saved \u00b7 ") + tilde(file, HOME));
}

void SkillsWindow::deleteItem()
{
    if (!current_ || !ownedByFirm(*current_))
        return;
    const QString word = kind_ == Kind::Skill ? QStringLiteral("skill") : QStringLiteral("agent");
    const int answer = Dialogs::ask(Dialogs::Alert{
        QStringLiteral("Delete ") + *current_ + QLatin1Char('?'),
        QStringLiteral("This removes your own ") + word + QStringLiteral(" from this computer."),
        Dialogs::Style::Warning,
        {QStringLiteral("Delete"), QStringLiteral("Cancel")}});
    // Answer 0 is the first button, Delete; Cancel or any other answer keeps the item.
    if (answer != 0)
        return;
    // For a skill this removes the whole folder; for an agent, only its file.
    SkillText::removeItem(targetFor(*current_));
    current_.reset();
    editor_->clear();
    reload();
}

void SkillsWindow::reveal()
{
    // Reveal needs a loaded item that is still stamped; otherwise the user is told to pick one.
    if (current_ && ownedByFirm(*current_)) {
        Desktop::reveal(targetFor(*current_));
        return;
    }
    Dialogs::alert(QStringLiteral("Nothing selected"),
                   QStringLiteral("Pick one of your own ") +
                       (kind_ == Kind::Skill ? QStringLiteral("skills") : QStringLiteral("agents")) +
                       QStringLiteral(" to show it in the file manager."),
                   Dialogs::Style::Informational);
}

void SkillsWindow::repaint()
{
    // The row and the path text are taken before build(), which restyles the label; setPath then
    // re-elides the path for the new font.
    const int row = PanelKit::selectedRow(table_);
    const QString path = pathText_;
    build();
    if (row >= 0) {
        // Re-selecting the row must not load the file again over the CA's
        // unsaved text (and its undo history).
        const QSignalBlocker quiet(table_->selectionModel());
        // Clearing first makes selectRow register as a new selection, and the blocker stops
        // selectionChanged from running.
        table_->clearSelection();
        table_->selectRow(row);
    }
    table_->viewport()->update();
    setPath(path);
}
