// The gallery window offscreen: the grid's columns and headings, the chips,
// the search, the client list, starting a card with and without its form,
// the demo typing and both looks.
#include "panels/PanelsTestKit.h"

#include "erp/ErpVault.h"
#include "platform/Appearance.h"
#include "skills/GalleryWindow.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

using namespace PanelsTestKit;
using namespace TestKit;

namespace {

// Replaces the static askFields hook for each test. Each form asked for is recorded, and its
// answer is taken from the front of a queue, where nullopt acts as a cancelled form. An empty
// queue fails the test and also cancels.
class GalleryWindowTest : public PanelTest {
protected:
    std::unique_ptr<GalleryWindow> window;
    // The hook that was in place before SetUp, put back in TearDown so later tests get it
    // unchanged.
    decltype(GalleryWindow::askFields) savedAsk;
    std::vector<GalleryWindow::Form> forms;
    std::deque<std::optional<QMap<QString, QString>>> answers;
    QStringList started;

    void SetUp() override
    {
        PanelTest::SetUp();
        savedAsk = GalleryWindow::askFields;
        GalleryWindow::askFields = [this](const GalleryWindow::Form &form) {
            forms.push_back(form);
            EXPECT_FALSE(answers.empty()) << "an unexpected form";
            if (answers.empty())
                return std::optional<QMap<QString, QString>>();
            auto a = answers.front();
            answers.pop_front();
            return a;
        };
    }
    void TearDown() override
    {
        // The window is destroyed first, while the test's hook is still in place.
        window.reset();
        GalleryWindow::askFields = savedAsk;
        PanelTest::TearDown();
    }

    // Writing the skill's SKILL.md under the home folder is what makes each catalogue skill count
    // as installed here.
    void skill(const QString &name) const { home->write(".velto/hallix/skills/" + name + "/SKILL.md", "x"); }
    // Cards as (category, skill, title); every skill installed.
    void catalogue(const QList<std::array<QString, 3>> &cards, const QJsonArray &categories = {},
                   const QJsonObject &fields = {}, const QJsonObject &extra = {}) const
    {
        QJsonArray items;
        for (const auto &[category, skillName, title] : cards) {
            skill(skillName);
            QJsonObject item{{"category", category}, {"skill", skillName}, {"title", title},
                             {"blurb", "About " + title}, {"ask", "Do " + title}};
            // extra is keyed by card title, and its keys are copied over the item. An entry can
            // therefore replace the default ask or add a fields list.
            const QJsonObject more = extra.value(title).toObject();
            for (auto f = more.begin(); f != more.end(); ++f)
                item.insert(f.key(), f.value());
            items.append(item);
        }
        // Each write replaces the whole catalogue file with categories, shared field definitions
        // and items, and reload() picks up the new one.
        home->write(".velto/hallix/skills/hallix-catalog/catalog.json",
                    QJsonDocument(QJsonObject{{"categories", categories}, {"fields", fields}, {"items", items}})
                        .toJson());
    }
    GalleryWindow &open(int width = 960, int height = 680)
    {
        window = std::make_unique<GalleryWindow>();
        // onStart records the text each started card sends.
        window->onStart = [this](const QString &text) { started << text; };
        window->resize(width, height);
        window->show();
        settle();
        return *window;
    }
    // Waits until the grid has been laid out for the card area's width.
    void settle() const
    {
        spin(30);
        // Waits up to 2 seconds for the card area to come within 4 pixels of the viewport's width;
        // the result is not checked.
        waitFor([&] { return window->cardArea()->width() >= window->scrollArea()->viewport()->width() - 4; }, 2000);
    }
    QList<SkillTileHost *> tiles() const
    {
        // Direct children only, so labels and widgets inside tiles are not counted.
        return window->cardArea()->findChildren<SkillTileHost *>(Qt::FindDirectChildrenOnly);
    }
    QList<QLabel *> headings() const
    {
        // Direct QLabel children of the card area are the row headings; labels inside tiles are
        // not direct children.
        return window->cardArea()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    }
    QStringList chipTitles() const
    {
        QStringList out;
        for (QPushButton *b : window->chips())
            out << shown(b->text());
        return out;
    }
};

TEST(GalleryColumns, ByContentWidth)
{
    // The breaks fall between 864 and 865 for three columns and between 564 and 565 for two.
    const std::vector<std::pair<double, int>> cases{{1000, 3}, {865, 3}, {864, 2}, {565, 2}, {564, 1}, {300, 1}};
    for (const auto &[width, columns] : cases)
        EXPECT_EQ(GalleryWindow::columnsFor(width), columns) << width;
}

TEST(GalleryCompletion, FirstNameInListOrderAnyCase)
{
    const QStringList names{"Ashok Traders", "asha textiles", "Bharat Steel"};
    // Matching is a case-insensitive prefix, and the first match in list order wins. "as" fits
    // both A-names and gives the first; no match gives an empty string.
    EXPECT_EQ(GalleryWindow::completion(names, "as"), "Ashok Traders");
    EXPECT_EQ(GalleryWindow::completion(names, "ASHA"), "asha textiles");
    EXPECT_EQ(GalleryWindow::completion(names, "z"), "");
}

TEST_F(GalleryWindowTest, GridColumnsFollowTheWidth)
{
    catalogue({{"gst", "a", "A"}, {"gst", "b", "B"}, {"gst", "c", "C"}}, QJsonArray{QJsonObject{{"id", "gst"}, {"title", "GST"}}});
    // The window is 48 wider than its card area, so 1048 gives 1000 and 912 below gives 864.
    open(1048, 680); // a card area of 1000
    ASSERT_EQ(window->scrollArea()->viewport()->width(), 1000);
    QList<SkillTileHost *> t = tiles();
    ASSERT_EQ(t.size(), 3);
    for (int k = 0; k < 3; ++k) {
        // The positions fit three columns of 322.67 with a 14 gap. Tile k starts at (322.67 + 14)
        // × k, and widths come out at 322. The first row starts at y 36, below its heading.
        EXPECT_EQ(t[k]->width(), 322);
        EXPECT_EQ(t[k]->height(), 164);
        EXPECT_NEAR(t[k]->x(), (322.67 + 14) * k, 1);
        EXPECT_EQ(t[k]->y(), 36);
    }

    window->resize(912, 680); // a card area of 864
    settle();
    t = tiles();
    ASSERT_EQ(t.size(), 3);
    // At 864 only two columns fit, each 423 wide. The second starts at 423 + 14 = 437, and the
    // third tile wraps to x 0 one row lower: 164 high plus the 14 gap makes 178.
    EXPECT_EQ(t[0]->width(), 423);
    EXPECT_EQ(t[1]->x(), 437);
    EXPECT_EQ(t[2]->x(), 0);
    EXPECT_EQ(t[2]->y(), 36 + 178);
}

TEST_F(GalleryWindowTest, HeadingsStartRowsInTheAllView)
{
    catalogue({{"gst", "g1", "G1"}, {"gst", "g2", "G2"}, {"itr", "i1", "I1"}, {"itr", "i2", "I2"},
               {"odd", "o1", "O1"}, {"odd", "o2", "O2"}, {"odd", "o3", "O3"}, {"", "e1", "E1"}},
              QJsonArray{QJsonObject{{"id", "gst"}, {"title", "GST"}}, QJsonObject{{"id", "itr"}, {"title", "Income tax"}}});
    open(1048, 680);
    const QList<SkillTileHost *> t = tiles();
    ASSERT_EQ(t.size(), 8);
    // Row 1: gst, gst, itr under the GST heading; row 2: itr, odd, odd under
    // the Income tax heading; row 3: odd and the empty category under the raw id.
    const QList<QLabel *> h = headings();
    ASSERT_EQ(h.size(), 3);
    EXPECT_EQ(h[0]->text(), "GST");
    // The first heading sits at y 12, above that row's tiles at 36.
    EXPECT_EQ(h[0]->geometry(), QRect(4, 12, 400, 14));
    EXPECT_EQ(h[1]->text(), "INCOME TAX");
    // Each later row's heading sits 10 below the previous row's 178 step, and its tiles sit
    // another 24 lower, so rows with headings are 178 + 34 apart.
    EXPECT_EQ(h[1]->y(), 36 + 178 + 10);
    EXPECT_EQ(h[2]->text(), "ODD");
    EXPECT_EQ(t[0]->y(), 36);
    EXPECT_EQ(t[2]->y(), 36);
    EXPECT_EQ(t[3]->y(), 36 + 178 + 34);
    EXPECT_EQ(t[6]->y(), 36 + 2 * (178 + 34));
    // The empty-category card shares the third row, which has only the one heading, named after
    // the row's first card.
    EXPECT_EQ(t[7]->y(), t[6]->y());

    // In a category's own view there are no headings.
    window->pickCategory(2);
    EXPECT_EQ(window->category(), "itr");
    EXPECT_TRUE(headings().isEmpty());
    EXPECT_EQ(tiles().size(), 2);
    EXPECT_EQ(tiles().at(0)->y(), 10);
}

TEST_F(GalleryWindowTest, AnEmptyCategoryAfterAnotherGetsAnEmptyHeading)
{
    catalogue({{"gst", "g1", "G1"}, {"gst", "g2", "G2"}, {"", "e1", "E1"}},
              QJsonArray{QJsonObject{{"id", "gst"}, {"title", "GST"}}});
    // A 700-wide card area gives two columns, so the empty-category card starts the second row and
    // that row's heading is empty text.
    open(700 + 48, 680); // two columns
    const QList<QLabel *> h = headings();
    ASSERT_EQ(h.size(), 2);
    EXPECT_EQ(h[1]->text(), "");
    EXPECT_EQ(tiles().at(2)->y(), 36 + 178 + 34);
}

TEST_F(GalleryWindowTest, ChipsCountCardsAndFilter)
{
    catalogue({{"gst", "g1", "GSTR-1 monthly"}, {"gst", "g2", "Annual"}, {"tds", "t1", "TDS return"}},
              QJsonArray{QJsonObject{{"id", "gst"}, {"title", "GST"}}, QJsonObject{{"id", "mca"}, {"title", "MCA"}},
                         QJsonObject{{"id", "tds"}, {"title", "Audit & books"}}});
    GalleryWindow &w = open();
    // A title from the catalogue shows as written, "&" and all.
    EXPECT_EQ(chipTitles(), (QStringList{"All  3", "GST  2", "Audit & books  1"}));
    EXPECT_EQ(w.chips().at(1)->accessibleName(), "GST, 2 skills");
    // The chosen chip carries the chip-on style property, and at first that is All.
    EXPECT_EQ(w.chips().at(0)->property("veltoStyle"), "chip-on");

    // The mca category has no cards and so no chip, which makes chip 2 stand for category index 3.
    w.chips().at(2)->click(); // TDS: index 3 in All + categories
    EXPECT_EQ(w.category(), "tds");
    EXPECT_EQ(w.chips().at(2)->property("veltoStyle"), "chip-on");
    EXPECT_EQ(tiles().size(), 1);
    // An index past the end falls back to All, which shows as an empty category.
    w.pickCategory(99);
    EXPECT_EQ(w.category(), "");

    // A reload that loses the chosen category goes back to All.
    w.pickCategory(3);
    // The rewritten catalogue drops tds while it is the chosen category.
    catalogue({{"gst", "g1", "GSTR-1 monthly"}}, QJsonArray{QJsonObject{{"id", "gst"}, {"title", "GST"}}});
    w.reload();
    EXPECT_EQ(w.category(), "");
    EXPECT_EQ(chipTitles(), (QStringList{"All  1", "GST  1"}));
}

TEST_F(GalleryWindowTest, SearchAndEmptyTexts)
{
    GalleryWindow &w = open();
    // Before any sync has left a harness file, the empty text advises quitting and opening again.
    EXPECT_EQ(w.emptyLabel()->text(), "The skills list has not arrived from Hallix yet. It comes with the next sync — "
                                      "quit and open Velto again.");
    EXPECT_FALSE(w.emptyLabel()->isHidden());
    // Once a sync has run, starting again would bring the same: no advice to quit.
    home->write(".velto/harness.json", R"(["skill/gst-returns"])");
    w.reload();
    EXPECT_EQ(w.emptyLabel()->text(),
              "Hallix has no ready cards for this seat yet. Ask Velto in the chat instead — it does more than these cards.");
    EXPECT_FALSE(w.emptyLabel()->isHidden());

    catalogue({{"gst", "gst-returns", "Monthly filing"}, {"gst", "b2b", "GSTR-1 invoices"}, {"itr", "itr", "ITR"}},
              QJsonArray{QJsonObject{{"id", "gst"}, {"title", "GST"}}});
    w.reload();
    EXPECT_TRUE(w.emptyLabel()->isHidden());
    struct Case {
        QString query;
        int count;
    };
    // Matching ignores case and covers the blurb too: "about itr" finds the ITR card through
    // "About ITR". A query of only spaces shows all three cards, and no match leaves the
    // nothing-matches text.
    for (const Case &c : std::vector<Case>{{"gstr", 1}, {"GST", 2}, {"about itr", 1}, {"   ", 3}, {"zzz", 0}}) {
        w.searchField()->setText(c.query);
        EXPECT_EQ(tiles().size(), c.count) << c.query.toStdString();
    }
    EXPECT_EQ(w.emptyLabel()->text(),
              "Nothing matches. Try another word, or ask Velto in the chat — it does more than these cards.");
}

TEST_F(GalleryWindowTest, ClientNamesFromTheCloudAndTheStoredConnections)
{
    seat("tok");
    // The cloud list holds a case-only duplicate, an entry without company_name, and a name the
    // vault also holds.
    cloud->on("GET", "/cli/clients",
              FakeReply::json(QJsonObject{{"clients", QJsonArray{QJsonObject{{"company_name", "zenith labs"}},
                                                                 QJsonObject{{"company_name", "Ashok Traders"}},
                                                                 QJsonObject{{"company_name", "ashok traders"}},
                                                                 QJsonObject{{"gstin", "no name"}},
                                                                 QJsonObject{{"company_name", "Bharat Steel"}}}}}));
    ASSERT_TRUE(ErpVault::upsert(ErpConnection{"ID1", 0, "Bharat Steel", "24AAQFK5512M1Z8", "https://erp.example.in",
                                               "Bharat", "24AAQFK5512M1Z8", "o@example.in", {"read"}, 0, 0},
                                 "tok-1"));
    ASSERT_TRUE(ErpVault::upsert(ErpConnection{"ID2", 0, "Chirag & Co", "27AAAAA0000A1Z5", "https://erp.example.in",
                                               "Chirag", "27AAAAA0000A1Z5", "o@example.in", {"read"}, 0, 0},
                                 "tok-2"));
    GalleryWindow &w = open();
    ASSERT_TRUE(waitFor([&] { return !w.clientNames().isEmpty(); }));
    // The two sources are merged. The exact duplicate Bharat Steel appears once, both case
    // variants stay, the nameless entry is dropped, and the order ignores case.
    EXPECT_EQ(w.clientNames(), (QStringList{"Ashok Traders", "ashok traders", "Bharat Steel", "Chirag & Co", "zenith labs"}));
    // The cloud request carries the seat's token as a bearer token.
    EXPECT_EQ(cloud->requestsTo("/cli/clients").at(0).header("authorization"), "Bearer tok");

    // Not signed in: only the stored connections.
    QFile::remove(SEAT_ENV);
    w.reload();
    ASSERT_TRUE(waitFor([&] { return w.clientNames().size() == 2; }));
    EXPECT_EQ(w.clientNames(), (QStringList{"Bharat Steel", "Chirag & Co"}));
}

TEST_F(GalleryWindowTest, StartingACard)
{
    catalogue({{"gst", "gst-3b", "GSTR-3B"}, {"gst", "gst-quick", "Quick look"}},
              QJsonArray{QJsonObject{{"id", "gst"}, {"title", "GST"}}},
              QJsonObject{{"client", QJsonObject{{"label", "Client"}, {"placeholder", "Pick a client"}}},
                          {"period", QJsonObject{{"label", "Period"}, {"default", "last_quarter"}}}},
              QJsonObject{{"GSTR-3B", QJsonObject{{"fields", QJsonArray{"client", "period", "details", "gstin"}},
                                                  {"ask", "File 3B for {client} — {period}"}}}});
    GalleryWindow &w = open();

    // Cancelling the form sends nothing and leaves the gallery open.
    answers.push_back(std::nullopt);
    w.startCard(0);
    ASSERT_EQ(forms.size(), 1u);
    const GalleryWindow::Form &form = forms[0];
    EXPECT_EQ(form.title, "GSTR-3B");
    EXPECT_EQ(form.blurb, "About GSTR-3B");
    // Inputs follow the card's own field list in order. Client and period take their label,
    // placeholder and default from the catalogue's shared fields.
    ASSERT_EQ(form.inputs.size(), 4);
    EXPECT_EQ(form.inputs[0].kind, GalleryWindow::FormInput::Kind::Client);
    EXPECT_EQ(form.inputs[0].placeholder, "Pick a client");
    EXPECT_EQ(form.inputs[1].label, "Period");
    // The period's initial value is the computed default for last_quarter, which starts with Q.
    EXPECT_EQ(form.inputs[1].initial, Catalog::defaultValue("last_quarter"));
    EXPECT_TRUE(form.inputs[1].initial.startsWith("Q"));
    EXPECT_EQ(form.inputs[2].kind, GalleryWindow::FormInput::Kind::Details);
    EXPECT_EQ(form.inputs[3].label, "Gstin"); // not defined by the catalogue
    EXPECT_EQ(form.inputs[3].kind, GalleryWindow::FormInput::Kind::Line);
    EXPECT_TRUE(started.isEmpty());
    EXPECT_TRUE(w.isVisible());

    // The client answer is trimmed, and with the period empty the ask's " — {period}" part is left
    // out, as the expected start of the text shows.
    answers.push_back(QMap<QString, QString>{{"client", " Ashok Traders "}, {"period", ""}, {"details", ""}, {"gstin", ""}});
    w.startCard(0);
    ASSERT_EQ(started.size(), 1);
    EXPECT_TRUE(started[0].startsWith("File 3B for Ashok Traders\n\n(Skill: gst-3b. Start now")) << started[0].toStdString();
    // Starting a card hides the gallery.
    EXPECT_FALSE(w.isVisible());

    // Without fields it goes at once; a tag outside the list does nothing.
    w.show();
    w.startCard(1);
    ASSERT_EQ(started.size(), 2);
    EXPECT_TRUE(started[1].startsWith("Do Quick look\n\n(Skill: gst-quick."));
    // No form was asked for the fieldless card, so the count stays at the two asked for card 0.
    EXPECT_EQ(forms.size(), 2u);
    w.show();
    // 5 is past the two cards, so nothing is sent and the window stays shown.
    w.startCard(5);
    EXPECT_EQ(started.size(), 2);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(GalleryWindowTest, DemoTypingFiltersAsItTypes)
{
    catalogue({{"payroll", "payroll-run", "Payroll run"}, {"gst", "g", "GST"}});
    GalleryWindow &w = open();
    QStringList seen;
    QObject::connect(w.searchField(), &QLineEdit::textChanged, [&](const QString &t) { seen << t; });
    // demoType returns before any text is set; the letters arrive over later turns of the event
    // loop.
    w.demoType("payroll");
    EXPECT_TRUE(w.searchField()->text().isEmpty());
    ASSERT_TRUE(waitFor([&] { return w.searchField()->text() == "payroll"; }));
    EXPECT_EQ(tiles().size(), 1);
    EXPECT_TRUE(seen.isEmpty()); // each step lays the grid out itself
}

TEST_F(GalleryWindowTest, BothLooks)
{
    catalogue({{"gst", "g1", "GSTR-1"}, {"itr", "i1", "ITR-4 for a small business"}, {"research", "r1", "Case law"}},
              QJsonArray{QJsonObject{{"id", "gst"}, {"title", "GST"}}, QJsonObject{{"id", "itr"}, {"title", "ITR"}},
                         QJsonObject{{"id", "research"}, {"title", "Research"}}});
    GalleryWindow &w = open();
    EXPECT_TRUE(paintedIn(shot(&w, "gallery-light"), false));
    const QList<QLabel *> symbols = w.cardArea()->findChildren<QLabel *>();
    QStringList names;
    for (QLabel *l : symbols)
        if (l->objectName().startsWith("symbol:"))
            names << l->objectName();
    // Each category's tile gets its own symbol label, named in its object name, in tile order.
    EXPECT_EQ(names, (QStringList{"symbol:percent", "symbol:indianrupeesign.circle", "symbol:magnifyingglass"}));

    dark(true);
    // The theme change is broadcast, and the dark repaint can take a while, hence the 20-second
    // poll.
    ThemeBroadcast::postThemeDidChange();
    EXPECT_TRUE(waitFor([&] { return paintedIn(shot(&w, "gallery-dark"), true); }, 20000));
    // The chips are drawn after the repaint too.
    for (QPushButton *b : w.chips())
        EXPECT_TRUE(b->isVisible() && b->parentWidget()->rect().contains(b->geometry())) << b->text().toStdString();
    EXPECT_EQ(tiles().size(), 3);

    // Hovering lifts a tile unless motion is reduced.
    const auto savedMotion = Appearance::Hooks::reduceMotion;
    // The reduceMotion hook is replaced to force each case and put back at the end.
    Appearance::Hooks::reduceMotion = [] { return false; };
    SkillTileHost *tile = tiles().at(0);
    tile->setHover(true);
    EXPECT_TRUE(tile->hovering());
    // With motion allowed, hovering animates the inner tile up to y -4, and it returns to 0 when
    // the hover ends.
    ASSERT_TRUE(waitFor([&] { return tile->tile()->y() == -4; }));
    tile->setHover(false);
    ASSERT_TRUE(waitFor([&] { return tile->tile()->y() == 0; }));
    Appearance::Hooks::reduceMotion = [] { return true; };
    tile->setHover(true);
    EXPECT_TRUE(tile->hovering());
    spin(50);
    // With motion reduced, the hover state still changes but the tile stays at y 0.
    EXPECT_EQ(tile->tile()->y(), 0);
    Appearance::Hooks::reduceMotion = savedMotion;
}

} // namespace
