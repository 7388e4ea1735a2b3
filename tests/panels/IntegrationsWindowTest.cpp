// The integrations window: the form's clean-up of the id, presets, save and
// delete through the store, the names and files it refuses to touch, the
// list's lines, and a theme change while the CA types.
#include "PanelsTestKit.h"
#include "core/OcConfig.h"
#include "panels/IntegrationsWindow.h"
#include "ui/PanelKit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPushButton>
#include <QTableView>

using namespace PanelsTestKit;

namespace {

// Fixture for the integrations window. Each test gets a fresh window through open(), and the
// window is destroyed before the base fixture tears down, so it never outlives the files it reads.
class IntegrationsWindowTest : public PanelTest {
protected:
    // Owned here so that open() can replace it and TearDown can destroy it first.
    std::unique_ptr<IntegrationsWindow> window;
    void SetUp() override
    {
        PanelTest::SetUp();
        // Starts each test with an empty JSON object in this config file. Later checks compare the
        // config against exactly "{}" to prove nothing was applied.
        home->write(QStringLiteral(".velto/hallix/opencode.json"), "{}");
    }
    void TearDown() override
    {
        // The window goes before PanelTest::TearDown, which runs after it.
        window.reset();
        PanelTest::TearDown();
    }
    // Each call builds and shows a new window and drops any earlier one. Showing it matters
    // because later checks read visibility and geometry.
    IntegrationsWindow &open()
    {
        window = std::make_unique<IntegrationsWindow>();
        window->show();
        return *window;
    }
    static QString status(IntegrationsWindow &w) { return w.status()->stringValue(); }
    // Setting the combo's index alone does not run the window's handler here, so presetChanged()
    // is called by hand right after. An unknown title gives findText -1, which leaves no item
    // chosen.
    void choosePreset(const QString &title)
    {
        window->preset()->setCurrentIndex(window->preset()->findText(title));
        window->presetChanged();
    }
    // Parses the store file as a JSON array. A missing or unparsable file yields an empty array,
    // because QJsonDocument::fromJson returns a null document.
    QJsonArray fileRecords() const
    {
        return QJsonDocument::fromJson(TestKit::readFile(IntegrationStore::fileURL())).array();
    }
};

// Worked case: "  My Tally_Bridge 2 " is trimmed and lower-cased, each space becomes a hyphen and
// the underscore is dropped, giving "my-tallybridge-2". Letters outside Latin survive, a leading
// tab goes, and an input of only punctuation cleans to an empty string.
TEST_F(IntegrationsWindowTest, CleansTheId)
{
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("  My Tally_Bridge 2 "), QStringLiteral("my-tallybridge-2")},
        {QStringLiteral("\tबही खाता"), QStringLiteral("बही-खाता")},
        {QStringLiteral("!!__??"), QString()},
        {QStringLiteral("already-kebab"), QStringLiteral("already-kebab")},
    };
    // Streams the typed input on failure, so a failing case can be told apart.
    for (const auto &[typed, clean] : cases)
        EXPECT_EQ(IntegrationsWindow::cleanName(typed), clean) << typed.toStdString();
}

TEST_F(IntegrationsWindowTest, PresetsFillOnlyANewForm)
{
    IntegrationsWindow &w = open();
    // The first preset is in the form from the start.
    EXPECT_EQ(w.kind(), 0);
    // The window opens with the first preset already applied, without any call to presetChanged.
    EXPECT_EQ(w.titleField()->text(), QStringLiteral("Tally (MCP bridge)"));
    EXPECT_EQ(w.nameField()->text(), QStringLiteral("tally"));
    EXPECT_EQ(w.commandField()->text(), QStringLiteral("npx"));
    EXPECT_EQ(w.argsField()->text(), QStringLiteral("-y tally-mcp-server"));

    // The bank preset switches the kind to 1 and fills in its own id and command.
    choosePreset(QStringLiteral("Bank statement converter"));
    EXPECT_EQ(w.kind(), 1);
    EXPECT_EQ(w.nameField()->text(), QStringLiteral("bank"));
    EXPECT_EQ(w.commandField()->text(), QStringLiteral("bank2csv"));

    // The environment text is typed before switching to the custom preset. The switch empties
    // title, id, command, args and notes but leaves this field as typed.
    w.envField()->setPlainText(QStringLiteral("KEEP=1"));
    choosePreset(QStringLiteral("Custom MCP server"));
    EXPECT_EQ(w.kind(), 0);
    for (const QString &text : {w.titleField()->text(), w.nameField()->text(), w.commandField()->text(),
                                w.argsField()->text(), w.notesField()->toPlainText()})
        EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(w.envField()->toPlainText(), QStringLiteral("KEEP=1"));

    // With a record loaded the pop-up leaves the form alone; New brings it back.
    w.titleField()->setText(QStringLiteral("Erp"));
    w.nameField()->setText(QStringLiteral("erp"));
    w.commandField()->setText(QStringLiteral("erp-export"));
    // Saving loads the record into the form. From then on the preset pop-up changes nothing, as
    // the next check shows with the id still "erp".
    w.saveItem();
    choosePreset(QStringLiteral("Zoho Books (MCP)"));
    EXPECT_EQ(w.nameField()->text(), QStringLiteral("erp"));
    // newItem leaves editing and applies whichever preset is chosen in the pop-up, so the id
    // becomes that preset's and the environment is emptied.
    w.newItem();
    EXPECT_FALSE(w.editing());
    EXPECT_EQ(w.nameField()->text(), QStringLiteral("zoho"));
    EXPECT_TRUE(w.envField()->toPlainText().isEmpty());
}

TEST_F(IntegrationsWindowTest, SavesCleanRecordsAndUpdatesTheSameOneAgain)
{
    IntegrationsWindow &w = open();
    // Kind 1 is written to the file as "cli".
    w.setKind(1);
    // With the title left empty, the saved title falls back to the cleaned id.
    w.titleField()->clear();
    // " ERP Export_3 " cleans to "erp-export3": trimmed, lower-cased, the space made a hyphen and
    // the underscore removed.
    w.nameField()->setText(QStringLiteral(" ERP Export_3 "));
    w.commandField()->setText(QStringLiteral("  erp-export\t"));
    // Args are trimmed and stored even for this kind. The detail line shows them after the
    // command.
    w.argsField()->setText(QStringLiteral(" ignored "));
    // Notes lose the blank lines and spaces at both ends.
    w.notesField()->setPlainText(QStringLiteral("\n  Sales to CSV.  \n"));
    w.enabledBox()->setChecked(false);
    w.saveItem();
    EXPECT_EQ(status(w), QStringLiteral("Saved into Velto's config. Quit and reopen Velto to load it."));
    QJsonArray records = fileRecords();
    ASSERT_EQ(records.size(), 1);
    const QJsonObject r = records.at(0).toObject();
    EXPECT_EQ(r.value(QStringLiteral("name")).toString(), QStringLiteral("erp-export3"));
    EXPECT_EQ(r.value(QStringLiteral("title")).toString(), QStringLiteral("erp-export3"));
    EXPECT_EQ(r.value(QStringLiteral("kind")).toString(), QStringLiteral("cli"));
    EXPECT_EQ(r.value(QStringLiteral("command")).toString(), QStringLiteral("erp-export"));
    EXPECT_EQ(r.value(QStringLiteral("args")).toString(), QStringLiteral("ignored"));
    EXPECT_EQ(r.value(QStringLiteral("notes")).toString(), QStringLiteral("Sales to CSV."));
    EXPECT_FALSE(r.value(QStringLiteral("enabled")).toBool());
    // The id is stored as an upper-case UUID without braces. Parsing it with QUuid and printing it
    // the same way must give back the identical string.
    EXPECT_TRUE(QUuid::fromString(r.value(QStringLiteral("id")).toString()).toString(QUuid::WithoutBraces).toUpper() ==
                r.value(QStringLiteral("id")).toString());
    // A disabled record is listed in the muted colour.
    EXPECT_EQ(w.table()->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), Theme::muted());
    // The detail line is the kind's label, a middle dot, then the command and the args.
    EXPECT_EQ(w.table()->model()->index(0, 0).data(IntegrationsWindow::DetailRole).toString(),
              QStringLiteral("CLI \u00b7 erp-export ignored"));

    // A second save of the loaded record updates it in place. The file still holds one record, and
    // the row turns from muted to ink.
    w.enabledBox()->setChecked(true);
    w.saveItem();
    records = fileRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records.at(0).toObject().value(QStringLiteral("enabled")).toBool());
    EXPECT_EQ(w.table()->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), Theme::ink());
    // Saved and applied at once.
    EXPECT_TRUE(TestKit::readFile(OC_JSON).contains("erp-export *"));
}

TEST_F(IntegrationsWindowTest, RefusesAMissingIdOrCommandAndANameTheAppOwns)
{
    IntegrationsWindow &w = open();
    // "?!" cleans to an empty id, and "  " is an empty command once trimmed. Both get the same
    // refusal.
    const std::vector<std::pair<QString, QString>> incomplete{{QStringLiteral("?!"), QStringLiteral("npx")},
                                                              {QStringLiteral("tally"), QStringLiteral("  ")}};
    for (const auto &[id, command] : incomplete) {
        w.nameField()->setText(id);
        w.commandField()->setText(command);
        w.saveItem();
        EXPECT_EQ(status(w), QStringLiteral("Give it an id and a command."));
    }
    // "Browser" cleans to "browser", which the window reserves. The refusal quotes the cleaned
    // form.
    w.nameField()->setText(QStringLiteral("Browser"));
    w.commandField()->setText(QStringLiteral("npx"));
    w.saveItem();
    EXPECT_EQ(status(w), QStringLiteral("The id browser belongs to Velto's own setup. Could not save: choose another id."));
    // The status colour is picked from the text itself by PanelKit::tone.
    EXPECT_EQ(PanelKit::tone(status(w)), Theme::stampInk());
    // A refusal writes nothing: the store file is never created, and the config never gains the
    // command.
    EXPECT_FALSE(QFileInfo::exists(IntegrationStore::fileURL()));
    EXPECT_FALSE(TestKit::readFile(OC_JSON).contains("npx"));
}

TEST_F(IntegrationsWindowTest, KeepsAnUnreadableRecordFileAndSaysSo)
{
    // Valid JSON, but the record lacks fields the store needs, so the window treats the whole file
    // as unreadable.
    const QByteArray unreadable = "[{\"id\": \"X\", \"name\": \"half a record\"}]";
    home->write(QStringLiteral(".velto/integrations.json"), unreadable);
    IntegrationsWindow &w = open();
    EXPECT_EQ(w.table()->model()->rowCount(), 0);
    EXPECT_TRUE(status(w).startsWith(QStringLiteral("integrations.json could not be read. Velto keeps it as it is")));
    EXPECT_EQ(PanelKit::tone(status(w)), Theme::stampInk());
    // Saving is refused with its own message, and the file keeps its exact bytes, as the check
    // below compares.
    w.saveItem();
    EXPECT_TRUE(status(w).startsWith(QStringLiteral("integrations.json could not be read, so nothing was saved.")));
    EXPECT_EQ(PanelKit::tone(status(w)), Theme::stampInk());
    // The list is empty, so selecting row 0 loads nothing and the delete has no target.
    w.selectRow(0);
    w.deleteItem(); // nothing loaded: nothing to delete either
    EXPECT_EQ(TestKit::readFile(IntegrationStore::fileURL()), unreadable);
    EXPECT_EQ(TestKit::readFile(OC_JSON), QByteArray("{}"));
}

TEST_F(IntegrationsWindowTest, DeletesTheLoadedRecordOnly)
{
    IntegrationsWindow &w = open();
    // Finds a push button by its exact text. Returns nullptr when none matches, so the ASSERT
    // below guards every later use.
    const auto button = [&](const QString &title) -> QPushButton * {
        for (QPushButton *b : w.findChildren<QPushButton *>())
            if (b->text() == title)
                return b;
        return nullptr;
    };
    // Finds the empty-list note by the start of its text.
    const auto note = [&]() -> QLabel * {
        for (QLabel *l : w.findChildren<QLabel *>())
            if (l->text().startsWith(QStringLiteral("No integrations yet.")))
                return l;
        return nullptr;
    };
    ASSERT_TRUE(button(QStringLiteral("Delete")) && note());
    // An empty list says how to fill it; nothing chosen, Delete is off.
    EXPECT_TRUE(note()->isVisible());
    // Maps the note's geometry from its parent into window coordinates and requires it to lie
    // inside the window.
    EXPECT_TRUE(w.rect().contains(note()->geometry().translated(note()->parentWidget()->mapTo(&w, QPoint()))));
    EXPECT_FALSE(button(QStringLiteral("Delete"))->isEnabled());
    w.deleteItem(); // nothing loaded: nothing happens
    EXPECT_TRUE(status(w).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(IntegrationStore::fileURL()));

    // newItem refills the form from the chosen preset, which supplies the command. Setting title
    // and id is therefore enough for each save to pass.
    for (const QString &name : {QStringLiteral("alpha"), QStringLiteral("beta")}) {
        w.newItem();
        w.titleField()->setText(name);
        w.nameField()->setText(name);
        w.saveItem();
    }
    ASSERT_EQ(w.items().size(), 2);
    EXPECT_FALSE(note()->isVisible());
    w.newItem();
    EXPECT_FALSE(button(QStringLiteral("Delete"))->isEnabled()) << "a new form has nothing to remove";
    // Selecting a row loads its record, enables Delete, and leaves the status empty.
    w.selectRow(0);
    EXPECT_EQ(w.nameField()->text(), QStringLiteral("alpha"));
    EXPECT_TRUE(button(QStringLiteral("Delete"))->isEnabled());
    EXPECT_TRUE(status(w).isEmpty());
    // Only the loaded record, "alpha", goes. The form returns to a new one with Delete off.
    w.deleteItem();
    EXPECT_EQ(status(w), QStringLiteral("Removed. Quit and reopen Velto."));
    EXPECT_FALSE(w.editing());
    EXPECT_FALSE(button(QStringLiteral("Delete"))->isEnabled());
    ASSERT_EQ(w.items().size(), 1);
    EXPECT_EQ(w.items().first().name, QStringLiteral("beta"));
    // The removal is applied to the config too, so its mcp section keeps only the remaining id.
    const QJsonObject mcp = OcConfig::read()->value(QStringLiteral("mcp")).toObject();
    EXPECT_EQ(mcp.keys(), QStringList{QStringLiteral("beta")});
}

TEST_F(IntegrationsWindowTest, ThemeChangeKeepsWhatTheCaTyped)
{
    IntegrationsWindow &w = open();
    // Two saved records give the selection something to keep. The edits after selectRow(0) are
    // left unsaved on purpose.
    w.nameField()->setText(QStringLiteral("first"));
    w.saveItem();
    w.newItem();
    w.nameField()->setText(QStringLiteral("second"));
    w.saveItem();
    w.selectRow(0);
    w.setKind(1);
    w.titleField()->setText(QStringLiteral("half typed"));
    w.envField()->setPlainText(QStringLiteral("K=v"));
    // Status text is set directly, so the test can check that the rebuild keeps and recolours it.
    w.status()->setStringValue(QStringLiteral("Could not save."));

    // Switches to dark, then broadcasts. The test waits up to 20 s until the window's background
    // colour is the dark theme's, which marks the rebuild as done.
    dark(true);
    ThemeBroadcast::postThemeDidChange();
    ASSERT_TRUE(TestKit::waitFor([&] { return w.palette().color(QPalette::Window) == Theme::bg(); }, 20000));
    EXPECT_EQ(w.titleField()->text(), QStringLiteral("half typed"));
    // The rebuilt form sits where the first one did.
    EXPECT_EQ(w.status()->geometry().topLeft(), QPoint(336, 668));
    EXPECT_EQ(w.envField()->toPlainText(), QStringLiteral("K=v"));
    EXPECT_EQ(w.kind(), 1);
    // The table selection survives the rebuild on row 0.
    EXPECT_EQ(w.table()->selectionModel()->selectedRows().value(0).row(), 0);
    EXPECT_EQ(status(w), QStringLiteral("Could not save."));
    // The status colour is chosen again under the new theme from the kept text, so the failure
    // still shows in stamp ink.
    EXPECT_EQ(w.status()->palette().color(QPalette::WindowText), Theme::stampInk());
}

TEST_F(IntegrationsWindowTest, LooksRightInBothThemes)
{
    for (bool isDark : {false, true}) {
        // The theme is set before open(), so the window is built in it.
        dark(isDark);
        IntegrationsWindow &w = open();
        // The first save stores the opening preset, enabled. The second adds a disabled record, so
        // the shot holds both an ink row and a muted row.
        w.saveItem();
        w.newItem();
        choosePreset(QStringLiteral("ERP export CLI"));
        w.enabledBox()->setChecked(false);
        w.saveItem();
        const QImage image = shot(&w, isDark ? QStringLiteral("integrations-dark") : QStringLiteral("integrations-light"));
        // Divides by the device pixel ratio so the size is checked in logical pixels whatever the
        // screen scale.
        EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(900, 720));
        EXPECT_TRUE(paintedIn(image, isDark));
        window.reset();
        // Removing the store file lets the second theme start from an empty list.
        QFile::remove(IntegrationStore::fileURL());
    }
}

} // namespace
