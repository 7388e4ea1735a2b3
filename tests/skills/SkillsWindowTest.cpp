// The skills and agents editor offscreen: which items it lists, New with its
// templates and alerts, Save, Delete, Reveal, and a theme change while the CA
// has unsaved text.
#include "panels/PanelsTestKit.h"

#include "skills/SkillsWindow.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

using namespace PanelsTestKit;
using namespace TestKit;

namespace {

// Drives the skills and agents window against a temporary home folder. The fixture's skill() and
// agent() helpers write SKILL.md folders and agent .md files before or between calls to open().
// Dialogs are answered from DialogAnswers queues, so each test queues its prompt and alert answers
// before the call that shows them, then reads back shownPrompts and shownAlerts. Desktop::reveal
// is swapped for a recorder, so Reveal only collects paths. Tests that change files after open()
// call switchKind to have the list reread before checking items().
class SkillsWindowTest : public PanelTest {
protected:
    std::unique_ptr<SkillsWindow> window;
    std::unique_ptr<DialogAnswers> dialogs;
    // Holds the real Desktop::reveal between SetUp and TearDown, so the recording fake never
    // outlives the fixture.
    decltype(Desktop::reveal) savedReveal;
    QStringList revealed;

    void SetUp() override
    {
        PanelTest::SetUp();
        dialogs = std::make_unique<DialogAnswers>();
        savedReveal = Desktop::reveal;
        // Records each revealed path and reports success, so Reveal never opens a file manager
        // during a test.
        Desktop::reveal = [this](const QString &path) {
            revealed << path;
            return true;
        };
    }
    void TearDown() override
    {
        // The window is destroyed first, while the recording reveal and scripted dialogs are still
        // installed. Dialogs go last because DialogAnswers' destructor checks for unused answers
        // and reinstalls the failing hooks.
        window.reset();
        Desktop::reveal = savedReveal;
        dialogs.reset();
        PanelTest::TearDown();
    }
    SkillsWindow &open()
    {
        // Each call replaces the previous window; the fixture owns it so TearDown can destroy it
        // in the right order.
        window = std::make_unique<SkillsWindow>();
        window->show();
        return *window;
    }
    QString skill(const QString &name, const QByteArray &text) const
    {
        // Writes SKILL.md inside a folder named after the skill, creating the folders, and returns
        // the full path for later reads.
        return home->write(".velto/hallix/skills/" + name + "/SKILL.md", text);
    }
    QString agent(const QString &file, const QByteArray &text) const
    {
        return home->write(".velto/hallix/agents/" + file, text);
    }
    // Decodes the file as UTF-8; a missing file reads as an empty string.
    static QString text(const QString &path) { return QString::fromUtf8(readFile(path)); }
};

TEST_F(SkillsWindowTest, ListsOnlyTheFirmsOwnItems)
{
    SkillsWindow &w = open();
    // With no files yet, the list is empty and the empty note shows.
    EXPECT_TRUE(w.items().isEmpty());
    EXPECT_FALSE(w.emptyNote()->isHidden());
    EXPECT_EQ(w.emptyNote()->text(),
              "Nothing here yet. New writes a procedure of your own; Hallix's own skills run in the background.");
    // The note sits inside the list, not past its edge.
    {
        QWidget *list = w.emptyNote()->parentWidget();
        QRect listFrame;
        // Takes as the list frame the direct child of the note's parent that holds the table,
        // skipping the note itself.
        for (QWidget *c : list->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (c != w.emptyNote() && c->isAncestorOf(w.table()))
                listFrame = c->geometry();
        ASSERT_FALSE(listFrame.isEmpty());
        // The frame is shrunk by 8 pixels on each side, so the note must clear the list's edge by
        // at least that margin.
        EXPECT_TRUE(listFrame.adjusted(8, 8, -8, -8).contains(w.emptyNote()->geometry()))
            << "the note lies inside the list";
    }
    EXPECT_EQ(w.pathText(), "~/.velto/hallix/skills");

    // Only folders with a SKILL.md carrying owner: firm near the top are listed. synced lacks the
    // mark, late-mark has it only after 690 bytes, .hidden is a dot folder and no-skill-file has
    // no SKILL.md; the mark also counts when nested under metadata.
    skill("synced", "---\nname: synced\n---\n");
    skill("late-mark", QByteArray(690, 'x') + "owner: firm");
    skill("nested", "---\nname: nested\nmetadata:\n  owner: firm\n---\n");
    skill("Zeta", "owner: firm");
    skill("alpha", "owner: firm");
    skill(".hidden", "owner: firm");
    home->write(".velto/hallix/skills/no-skill-file/README.md", "owner: firm");
    // Agents are single .md files: notes.txt has another extension, LOUD.MD an upper-case one and
    // maker.md lacks the mark, so only reviewer shows.
    agent("reviewer.md", "---\nowner: firm\n---\n");
    agent("notes.txt", "owner: firm");
    agent("LOUD.MD", "owner: firm");
    agent("maker.md", "---\nmode: primary\n---\n");
    // Switching to the kind already shown rereads the folder and picks up the files written above.
    w.switchKind(0);
    // Upper-case Zeta sorts before alpha, so the order is by code point and not case-folded.
    EXPECT_EQ(w.items(), (QStringList{"Zeta", "alpha", "nested"}));
    EXPECT_TRUE(w.emptyNote()->isHidden());
    EXPECT_EQ(w.table()->model()->rowCount(), 3);

    // Clicking the Agent chip switches the kind; only the chosen chip carries the "selected"
    // accessible description.
    w.chip(SkillsWindow::Kind::Agent)->click();
    EXPECT_EQ(w.kind(), SkillsWindow::Kind::Agent);
    EXPECT_EQ(w.items(), QStringList{"reviewer"});
    EXPECT_EQ(w.pathText(), "~/.velto/hallix/agents");
    EXPECT_EQ(w.chip(SkillsWindow::Kind::Agent)->accessibleDescription(), "selected");
    EXPECT_EQ(w.chip(SkillsWindow::Kind::Skill)->accessibleDescription(), "");
}

TEST_F(SkillsWindowTest, NewSkillFromTheTemplate)
{
    // The seat's e-mail becomes the author in the template's metadata.
    home->write(".velto/seat.env", "PAVI_SEAT_EMAIL=ca@firm.in\n");
    SkillsWindow &w = open();
    // The typed name is trimmed, lower-cased and hyphenated: "  GST Annual Return " becomes
    // gst-annual-return, and the template gets area gst and the heading Gst Annual Return.
    dialogs->textPrompt(QString("  GST Annual Return "));
    // Answers the restart alert that follows a successful create.
    dialogs->alert(0);
    w.newItem();
    ASSERT_EQ(dialogs->shownPrompts.size(), 1u);
    EXPECT_EQ(dialogs->shownPrompts[0].title, "New skill");
    EXPECT_EQ(dialogs->shownPrompts[0].text, "A short name in kebab-case, e.g. gst-annual-return. Velto loads it when "
                                             "the work matches the description.");
    EXPECT_EQ(dialogs->shownPrompts[0].accept, "Create");
    EXPECT_EQ(dialogs->shownPrompts[0].cancel, "Cancel");
    const QString file = OC_DIR + "/skills/gst-annual-return/SKILL.md";
    EXPECT_EQ(text(file), "---\nname: gst-annual-return\ndescription: When to use this skill — one or two lines. "
                          "Velto reads this to decide.\nlicense: Proprietary\nmetadata:\n  author: ca@firm.in\n"
                          "  owner: firm\n  area: gst\n---\n\n# Gst Annual Return\n\n## When this applies\n\n"
                          "(the situation)\n\n## Steps\n\n1.\n2.\n\n## Check before filing\n\n-");
    EXPECT_EQ(w.items(), QStringList{"gst-annual-return"});
    EXPECT_EQ(w.current(), "gst-annual-return");
    EXPECT_EQ(w.editor()->toPlainText(), text(file));
    ASSERT_EQ(dialogs->shownAlerts.size(), 1u);
    EXPECT_EQ(dialogs->shownAlerts[0].title, "Restart Velto to load it");
    EXPECT_EQ(dialogs->shownAlerts[0].text, "New skills are picked up when Velto starts. Quit and open it again once "
                                            "you have written this one.");
    EXPECT_EQ(dialogs->shownAlerts[0].style, Dialogs::Style::Informational);
    // Only SKILL.md is created; no LOCAL.md is placed beside it.
    EXPECT_FALSE(QFileInfo::exists(OC_DIR + "/skills/gst-annual-return/LOCAL.md"));

    // Without the seat's e-mail the firm is the author.
    QFile::remove(SEAT_ENV);
    // "Tds" becomes tds; with the seat file gone, the author falls back to "the firm".
    dialogs->textPrompt(QString("Tds"));
    dialogs->alert(0);
    w.newItem();
    EXPECT_TRUE(text(OC_DIR + "/skills/tds/SKILL.md").contains("\n  author: the firm\n"));
}

TEST_F(SkillsWindowTest, NamesAreCleanedAndTakenNamesRefused)
{
    skill("synced", "---\nname: synced\n---\n"); // the maker's, not listed
    SkillsWindow &w = open();
    // Slash and dot are dropped ("a/b.c" gives abc), while accented letters are kept and
    // lower-cased and the space becomes a hyphen.
    const std::vector<std::pair<QString, QString>> cases{{"a/b.c", "abc"}, {"Déjà vu", "déjà-vu"}};
    for (const auto &[typed, name] : cases) {
        dialogs->textPrompt(typed);
        dialogs->alert(0);
        w.newItem();
        EXPECT_TRUE(QFile::exists(OC_DIR + "/skills/" + name + "/SKILL.md")) << name.toStdString();
    }
    // Only punctuation, or cancelling, ends silently.
    const size_t alerts = dialogs->shownAlerts.size();
    // "!!!" cleans to nothing and a cancelled prompt returns nullopt. Neither shows an alert, so
    // no alert answer is queued for them.
    dialogs->textPrompt(QString("!!!"));
    w.newItem();
    dialogs->textPrompt(std::nullopt);
    w.newItem();
    EXPECT_EQ(dialogs->shownAlerts.size(), alerts);

    // "Synced" cleans to synced, which already exists as an unlisted folder; the warning names it
    // and the existing SKILL.md is left as it was.
    dialogs->textPrompt(QString("Synced"));
    dialogs->alert(0);
    w.newItem();
    ASSERT_EQ(dialogs->shownAlerts.size(), alerts + 1);
    EXPECT_EQ(dialogs->shownAlerts.back().title, "That name is already in use");
    EXPECT_EQ(dialogs->shownAlerts.back().text,
              "Velto already has a skill called synced. Pick another name — yours will run alongside it.");
    EXPECT_EQ(dialogs->shownAlerts.back().style, Dialogs::Style::Warning);
    EXPECT_EQ(text(OC_DIR + "/skills/synced/SKILL.md"), "---\nname: synced\n---\n");
}

TEST_F(SkillsWindowTest, NewAgentFromTheTemplate)
{
    SkillsWindow &w = open();
    // Index 1 selects agents, each written as a single .md file named after the cleaned name.
    w.switchKind(1);
    dialogs->textPrompt(QString("Reviewer"));
    dialogs->alert(0);
    w.newItem();
    EXPECT_EQ(dialogs->shownPrompts.at(0).title, "New agent");
    EXPECT_EQ(text(OC_DIR + "/agents/reviewer.md"),
              "---\ndescription: What this agent is for\nmode: primary\nmodel: hallix/pavi-smart\ntemperature: 0.3\n"
              "owner: firm\n---\n\nYou are …\n\nRules:\n-");
    EXPECT_EQ(w.current(), "reviewer");
    EXPECT_EQ(dialogs->shownAlerts.at(0).text, "New agents are picked up when Velto starts. Quit and open it again "
                                               "once you have written this one.");
    // The agent just created now holds the name, so the same name is refused with the taken-name
    // alert.
    dialogs->textPrompt(QString("reviewer"));
    dialogs->alert(0);
    w.newItem();
    EXPECT_EQ(dialogs->shownAlerts.back().text,
              "Velto already has a agent called reviewer. Pick another name — yours will run alongside it.");
}

TEST_F(SkillsWindowTest, SaveDeleteAndReveal)
{
    // gst has a LOCAL.md beside its SKILL.md, so Delete must remove the whole folder, not just the
    // one file.
    const QString gst = skill("gst", "---\nowner: firm\n---\nOld");
    home->write(".velto/hallix/skills/gst/LOCAL.md", "- note");
    skill("tds", "owner: firm\nTDS");
    SkillsWindow &w = open();
    // Finds a button by its text; a missing button is reported as a test failure rather than
    // dereferenced.
    const auto enabled = [&](const QString &title) {
        for (QPushButton *b : w.findChildren<QPushButton *>())
            if (b->text() == title)
                return b->isEnabled();
        ADD_FAILURE() << "no button " << title.toStdString();
        return false;
    };

    // Nothing loaded: Save and Delete are off (and say nothing if pressed
    // all the same), Reveal says why it cannot show anything.
    EXPECT_FALSE(enabled("Save"));
    EXPECT_FALSE(enabled("Delete"));
    EXPECT_TRUE(enabled("Reveal"));
    w.saveItem();
    w.deleteItem();
    // Only Reveal raises an alert here, so a single answer is queued.
    dialogs->alert(0);
    w.reveal();
    ASSERT_EQ(dialogs->shownAlerts.size(), 1u);
    EXPECT_EQ(dialogs->shownAlerts[0].title, "Nothing selected");
    EXPECT_EQ(dialogs->shownAlerts[0].text, "Pick one of your own skills to show it in the file manager.");

    w.selectRow(0);
    EXPECT_EQ(w.current(), "gst");
    EXPECT_TRUE(enabled("Save"));
    EXPECT_TRUE(enabled("Delete"));
    EXPECT_EQ(w.editor()->toPlainText(), "---\nowner: firm\n---\nOld");
    // Typographic quotes and a double hyphen must survive the save byte for byte.
    w.editor()->setPlainText("---\nowner: firm\n---\nNew “quotes” -- kept");
    w.saveItem();
    EXPECT_EQ(text(gst), "---\nowner: firm\n---\nNew “quotes” -- kept");
    // After a save, the path line reads "saved ·" followed by the file's path in tilde form.
    EXPECT_EQ(w.pathText(), "saved · ~/.velto/hallix/skills/gst/SKILL.md");
    w.reveal();
    // Reveal is given the skill's folder, not its SKILL.md.
    EXPECT_EQ(revealed, QStringList{OC_DIR + "/skills/gst"});

    // A row whose file lost its mark is not loaded; Save still writes the previous item.
    skill("tds", "TDS without the mark");
    // Row 1 is tds, whose file now lacks the mark, so selecting it loads nothing and current stays
    // gst.
    w.selectRow(1);
    EXPECT_EQ(w.current(), "gst");
    w.saveItem();
    EXPECT_EQ(text(gst), "---\nowner: firm\n---\nNew “quotes” -- kept");

    // Delete asks, then removes the whole folder.
    dialogs->alert(1);
    w.deleteItem();
    EXPECT_EQ(dialogs->shownAlerts.back().title, "Delete gst?");
    EXPECT_EQ(dialogs->shownAlerts.back().text, "This removes your own skill from this computer.");
    EXPECT_EQ(dialogs->shownAlerts.back().buttons, (QStringList{"Delete", "Cancel"}));
    EXPECT_EQ(dialogs->shownAlerts.back().style, Dialogs::Style::Warning);
    EXPECT_TRUE(QFile::exists(gst));
    // Answer 0 picks Delete.
    dialogs->alert(0);
    w.deleteItem();
    EXPECT_FALSE(QFileInfo::exists(OC_DIR + "/skills/gst"));
    EXPECT_FALSE(w.current());
    EXPECT_FALSE(enabled("Save"));
    EXPECT_FALSE(enabled("Delete"));
    EXPECT_TRUE(w.editor()->toPlainText().isEmpty());
    EXPECT_TRUE(w.items().isEmpty()); // tds lost its mark
    // With nothing loaded, Save writes nothing, so the folder is not recreated.
    w.saveItem();
    EXPECT_FALSE(QFileInfo::exists(OC_DIR + "/skills/gst"));

    // Saving a text without the mark writes it; the item then leaves the list.
    w.switchKind(1);
    // The agents list was read before this file existed, so the second switch is needed to reread
    // it.
    const QString reviewer = agent("reviewer.md", "owner: firm");
    w.switchKind(1);
    EXPECT_FALSE(enabled("Save")) << "a new list has nothing loaded";
    w.selectRow(0);
    // The edit itself removes the mark.
    w.editor()->setPlainText("no mark");
    w.saveItem();
    EXPECT_EQ(text(reviewer), "no mark");
    // Rereading drops reviewer, because its file no longer carries the mark.
    w.switchKind(1);
    EXPECT_TRUE(w.items().isEmpty());
}

TEST_F(SkillsWindowTest, AFailedSaveAlertsAndKeepsTheText)
{
    // A file whose name leaves no room for the temporary file beside it cannot
    // be written, whoever runs the tests (a read-only folder stops no root).
    const QString name(250, QChar('a'));
    // The name is 250 characters plus .md, 253 in all.
    const QString file = agent(name + ".md", "owner: firm\nold");
    SkillsWindow &w = open();
    w.switchKind(1);
    w.selectRow(0);
    ASSERT_EQ(w.current(), name);
    const QString before = w.pathText();
    w.editor()->setPlainText("owner: firm\nnew");
    dialogs->alert(0);
    w.saveItem();
    ASSERT_EQ(dialogs->shownAlerts.size(), 1u);
    EXPECT_EQ(dialogs->shownAlerts[0].title, "Could not save");
    // The alert gives the path in tilde form.
    EXPECT_EQ(dialogs->shownAlerts[0].text, "~/.velto/hallix/agents/" + name + ".md could not be written.");
    EXPECT_EQ(dialogs->shownAlerts[0].style, Dialogs::Style::Warning);
    // On failure the editor keeps the unsaved text, the path line does not switch to "saved ·",
    // and the file on disk keeps its old content.
    EXPECT_EQ(w.editor()->toPlainText(), "owner: firm\nnew");
    EXPECT_EQ(w.pathText(), before);
    EXPECT_EQ(text(file), "owner: firm\nold");
}

TEST(SkillsWindowTilde, OnlyALeadingHomeFolder)
{
    struct Case {
        QString path, home, shown;
    };
    // Home is replaced only as a whole leading path component. /home/ab is not under /home/a, a
    // later match is left alone, only the first of two repeats is shortened, and an empty home
    // leaves every path as is.
    const std::vector<Case> cases{
        {"/home/a/x", "/home/a", "~/x"},
        {"/home/a", "/home/a", "~"},
        {"/home/ab/x", "/home/a", "/home/ab/x"},
        {"/srv/home/a/x", "/home/a", "/srv/home/a/x"},
        {"/home/a/home/a/x", "/home/a", "~/home/a/x"},
        {"/home/a/x", "", "/home/a/x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SkillsWindow::tilde(c.path, c.home), c.shown) << c.path.toStdString();
}

TEST_F(SkillsWindowTest, AThemeChangeKeepsUnsavedText)
{
    skill("gst", "owner: firm\nsaved");
    skill("itr", "owner: firm\nitr");
    SkillsWindow &w = open();
    // Rows sort as gst then itr, so row 1 is itr.
    w.selectRow(1);
    w.editor()->setPlainText("owner: firm\nunsaved edit");
    // Checks the light painting first, so the later dark check shows a real change.
    EXPECT_TRUE(paintedIn(shot(&w, "skills-light"), false));
    dark(true);
    ThemeBroadcast::postThemeDidChange();
    // The repaint arrives through the event loop, so the test waits up to 20 seconds for a dark
    // shot.
    EXPECT_TRUE(waitFor([&] { return paintedIn(shot(&w, "skills-dark"), true); }, 20000));
    // Unsaved text, the current item, the selected row and the folder path line all survive the
    // restyle.
    EXPECT_EQ(w.editor()->toPlainText(), "owner: firm\nunsaved edit");
    EXPECT_EQ(w.current(), "itr");
    EXPECT_EQ(w.table()->selectionModel()->selectedRows().at(0).row(), 1);
    EXPECT_EQ(w.pathText(), "~/.velto/hallix/skills");
}

} // namespace
