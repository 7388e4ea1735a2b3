/*
 * Checks how the ERP tools turn client names and paths into places under the clients folder:
 * picking a client's folder by name, naming the client a path belongs to, keeping paths inside the
 * resolved root, finding a named file, the newest 2B download, and a client's one statement or
 * register. Each test runs under a throwaway home whose Work folder is reached only through a
 * symbolic link, and the fixture installs that link as the work root, so every expected path is
 * the canonical one. The helpers build folders and files under the real folder and can backdate
 * them. TearDown puts back the work-root function that was in place before SetUp.
 */
#include "erp/ErpTools.h"
#include "core/Globals.h"
#include "support/TestKit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <utime.h>

using namespace TestKit;

namespace {

// A clients folder of its own under a throwaway home, reached through a
// symbolic link so that every answer must come back resolved.
class ErpFoldersTest : public HomeTest {
protected:
    // Canonical path of the Work folder; expectations compare against it, so an answer that still
    // goes through the link or keeps "./" fails.
    QString root;     // the real folder
    // Lives beside the real folder in the home, so it is outside the root it points at.
    QString linked;   // the link the work root names
    // The work-root function in place before this test, kept so TearDown can restore it.
    std::function<QString()> savedRoot;

    void SetUp() override
    {
        HomeTest::SetUp();
        // canonicalFilePath needs an existing path, so the home is resolved first and "/Work" is
        // appended, because Work does not exist yet.
        root = QFileInfo(home->path()).canonicalFilePath() + "/Work";
        QDir().mkpath(root);
        linked = home->path() + "/WorkLink";
        // Made after the target exists. Every later answer must resolve through this link.
        QFile::link(root, linked);
        // Saved before it is replaced, because the replacement captures this fixture and must not
        // outlive it.
        savedRoot = ErpTools::workRoot;
        // The trailing "/./" makes sure the code under test cleans and resolves the root rather
        // than using it as given.
        ErpTools::workRoot = [this] { return linked + "/./"; };
    }
    void TearDown() override
    {
        // Restored first, so the hook that captures this fixture is gone before the base class
        // tears down the home.
        ErpTools::workRoot = savedRoot;
        HomeTest::TearDown();
    }
    // Creates any missing parent folders, writes the bytes (one "x" by default) and returns the
    // real absolute path, which tests compare directly with answers.
    QString file(const QString &rel, const QByteArray &data = "x") const
    {
        const QString path = root + "/" + rel;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(data);
        return path;
    }
    // Creates the folder and its parents under the real root and returns its real path.
    QString folder(const QString &rel) const
    {
        QDir().mkpath(root + "/" + rel);
        return root + "/" + rel;
    }
    // Sets both access and modification time to now minus secondsAgo. For example 3600 puts a file
    // an hour back, older than one aged 60, and 0 stamps it with the current second.
    static void age(const QString &path, qint64 secondsAgo)
    {
        // Whole seconds since the epoch, matching the precision of utimbuf.
        const qint64 t = QDateTime::currentSecsSinceEpoch() - secondsAgo;
        utimbuf times{time_t(t), time_t(t)};
        ::utime(path.toLocal8Bit().constData(), &times);
    }
};

// An exact name wins, ignoring case and surrounding blanks. Otherwise the match is by beginning,
// in either direction. Hidden folders, folders nested in a subfolder and plain files never match,
// and a plain miss carries no refusal sentence.
TEST_F(ErpFoldersTest, ClientFolderMatchesExactlyFirstThenByPrefix)
{
    folder("quenby traders");
    folder("Beta Exports");
    folder(".hidden client");
    folder("02 Clients/Deep Client");
    file("Plain File");
    const auto path = [](const QString &name) { return ErpTools::clientFolder(name).path; };
    // Leading spaces and a trailing tab are trimmed and case is ignored, so this is the exact
    // match.
    EXPECT_EQ(path("  QUENBY TRADERS\t"), root + "/quenby traders");
    // The query begins the folder's name.
    EXPECT_EQ(path("Quenby"), root + "/quenby traders") << "the first word finds the folder";
    // Here the folder's name begins the query, so extra words after a client's name still find it.
    EXPECT_EQ(path("beta exports pvt ltd"), root + "/Beta Exports") << "extra words after it";
    // Blank input, a hidden folder, a folder one level down, a file and an unknown name all give
    // no path and an empty refusal.
    for (const QString none : {"", "   ", ".hidden client", "Deep Client", "plain file", "Gamma"}) {
        const auto found = ErpTools::clientFolder(none);
        EXPECT_FALSE(found.path) << none.toStdString();
        EXPECT_TRUE(found.refusal.isEmpty()) << none.toStdString();
    }

    // A root that does not exist gives no match rather than an error.
    ErpTools::workRoot = [this] { return home->path() + "/missing"; };
    EXPECT_FALSE(path("Quenby"));
}

// Two clients sharing a first word: a short name never picks one of them by
// the order the disk lists them in; the exact name still wins.
TEST_F(ErpFoldersTest, ClientFolderRefusesANameSeveralFoldersFit)
{
    // Made in reverse order so that the disk order is unlikely to be sorted.
    folder("Shah Traders");
    // "Shah & Co" and "Shah Traders" both begin with the folder name "shah", so queries that start
    // with "Shah" can fit several folders.
    folder("Shah & Co");
    // Lower-case, to show the exact match and the candidate list both ignore case.
    folder("shah");
    folder("Sharma Textiles");
    // Each case expects either a path with no refusal, or no path with the exact refusal sentence.
    const struct {
        QString name;
        std::optional<QString> path;
        QString refusal;
    } cases[] = {
        {"Shah & Co", root + "/Shah & Co", {}},
        {" shah traders ", root + "/Shah Traders", {}},
        {"SHAH", root + "/shah", {}},
        {"Shah &", std::nullopt, "'Shah &' could be shah or Shah & Co \u2014 say which."},
        {"Shah T", std::nullopt, "'Shah T' could be shah or Shah Traders \u2014 say which."},
        {"Sha", std::nullopt, "'Sha' could be shah, Shah & Co, Shah Traders or Sharma Textiles \u2014 say which."},
        {"Sharma", root + "/Sharma Textiles", {}},
    };
    // Worked case: "Shah &" begins with "shah", and it also begins "Shah & Co", so two folders
    // fit. The sentence lists them case-insensitively sorted, joined by commas with "or" before
    // the last.
    for (const auto &c : cases) {
        // An exact name such as "SHAH" wins even though "Sha" would fit all four folders.
        const ErpTools::ClientFolder found = ErpTools::clientFolder(c.name);
        EXPECT_EQ(found.path, c.path) << c.name.toStdString();
        EXPECT_EQ(found.refusal, c.refusal) << c.name.toStdString();
    }
}

// The clients folder's own folders are nobody's: a name that merely begins
// like one, or that one begins with, finds a client or nothing.
TEST_F(ErpFoldersTest, ClientFolderNeverPicksAStandardFolderByItsBeginning)
{
    // Creates every standard folder in ROOT_DIRS at the top of the root.
    for (const QString &standard : ROOT_DIRS)
        folder(standard);
    // Each name either begins a standard folder, or, like "02 clients ltd", is begun by one. All
    // must find nothing and give no refusal, so standard folders are never candidates, not even in
    // an ambiguity sentence.
    const struct {
        QString name;
        std::optional<QString> path;
    } alone[] = {
        {"0", std::nullopt},
        {"01", std::nullopt},
        {"00 Firm Solutions", std::nullopt},
        {"02 clients ltd", std::nullopt},
        {"05", std::nullopt},
    };
    // Also checks that no refusal is produced, because a standard folder that counted as a
    // candidate would show up there.
    for (const auto &c : alone) {
        const ErpTools::ClientFolder found = ErpTools::clientFolder(c.name);
        EXPECT_EQ(found.path, c.path) << c.name.toStdString();
        EXPECT_TRUE(found.refusal.isEmpty()) << c.name.toStdString() << " " << found.refusal.toStdString();
    }
    // With a client whose name begins the same way, that client is the one.
    folder("0xygen Labs");
    // "0" still begins several standard folders, but only the client counts, so it is picked
    // without a refusal.
    EXPECT_EQ(ErpTools::clientFolder("0").path, root + "/0xygen Labs");
    EXPECT_EQ(ErpTools::clientFolder("0xygen").path, root + "/0xygen Labs");
    // The exact name is still the exact name.
    EXPECT_EQ(ErpTools::clientFolder("01 inbox").path, root + "/01 Inbox");
}

// The holding client is the first component below the root, accepted either relative or as an
// absolute path through the link. A standard folder, a file at the top, a path outside the root
// and the empty path give none.
TEST_F(ErpFoldersTest, ClientHoldingIsTheTopFolderUnlessItIsAStandardOne)
{
    file("Shah & Co/2025/purchases.csv");
    file("01 Inbox/purchases.csv");
    file("02 Clients/Shah & Co/purchases.csv");
    file("loose.csv");
    // Two levels down in the client's folder still names that client.
    EXPECT_EQ(ErpTools::clientHolding("Shah & Co/2025/purchases.csv"), QString("Shah & Co"));
    // Given through the link, the path must be resolved before its first component is taken.
    EXPECT_EQ(ErpTools::clientHolding(linked + "/Shah & Co/2025/purchases.csv"), QString("Shah & Co"));
    // "02 Clients/Shah & Co" shows that a client-like name under a standard folder is not a
    // holding.
    for (const QString none : {"01 Inbox/purchases.csv", "02 Clients/Shah & Co/purchases.csv", "loose.csv",
                               "/etc/passwd", ""})
        EXPECT_FALSE(ErpTools::clientHolding(none)) << none.toStdString();
}

// Paths are taken relative to the resolved root, cleaned of "//", "." and "..", and followed
// through links. The answer is none as soon as the resolved path is outside the root.
TEST_F(ErpFoldersTest, InWorkKeepsEveryPathInsideTheResolvedRoot)
{
    folder("Quenby/GST");
    // A sibling of the root, so that "../Work2" and the link below both lead outside.
    QDir().mkpath(home->path() + "/Work2/secret");
    // A link inside the client's folder that leads out of the root; following it must give none.
    QFile::link(home->path() + "/Work2", root + "/Quenby/escape");
    // A link that stays inside, which resolves to its target folder.
    QFile::link(root + "/Quenby/GST", root + "/inner-link");
    // Worked cases: "Quenby/not yet/file.xlsx" does not exist and is still accepted. root + "2"
    // shares the root's text as a prefix but is a sibling, so it is refused. "~/x" is not expanded
    // to the home.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"", root},
        {".", root},
        {root, root},
        {linked, root},
        {"Quenby/GST", root + "/Quenby/GST"},
        {"Quenby//GST/./", root + "/Quenby/GST"},
        {"Quenby/not yet/file.xlsx", root + "/Quenby/not yet/file.xlsx"},
        {linked + "/Quenby/GST", root + "/Quenby/GST"},
        {"inner-link/out.json", root + "/Quenby/GST/out.json"},
        {"Quenby/../Quenby", root + "/Quenby"},
        {"../Work2/secret", std::nullopt},
        {"..", std::nullopt},
        {"Quenby/escape/secret", std::nullopt},
        {home->path() + "/Work2/secret", std::nullopt},
        {root + "2", std::nullopt},
        {"/", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"~/x", root + "/~/x"},
    };
    // The structured binding gives each input with its expected resolved path or none.
    for (const auto &[path, want] : cases)
        EXPECT_EQ(ErpTools::inWork(path), want) << path.toStdString();
}

// An exact relative path gives the file or folder with an empty note. A missing one is looked up
// by file name across the clients folder: one hit is used with a note, several are listed, and
// none gives nothing.
TEST_F(ErpFoldersTest, LocateFindsTheNamedFileOrListsTheCandidates)
{
    const QString sheet = file("Quenby/2026/Sales.xlsx");
    EXPECT_EQ(ErpTools::locate("Quenby/2026/Sales.xlsx").url, sheet);
    EXPECT_EQ(ErpTools::locate("Quenby/2026/Sales.xlsx").note, "");
    // A folder is found the same way as a file.
    EXPECT_EQ(ErpTools::locate("Quenby/2026").url, root + "/Quenby/2026");

    // The folder part names a place that does not exist, and the name differs in case, yet the
    // single file of that name is still used.
    const auto moved = ErpTools::locate("Downloads/sales.XLSX");
    EXPECT_EQ(moved.url, sheet);
    EXPECT_EQ(moved.note, "(Downloads/sales.XLSX was not there \u2014 used Quenby/2026/Sales.xlsx, the only file of "
                          "that name in the clients folder.)\n");

    // Hidden folders are never searched; a link that leads out is never offered.
    file(".cache/Ledger.csv");
    // The target folder sits in the home, outside the root.
    QDir().mkpath(home->path() + "/Outside");
    // Opening for writing creates the empty file the links point at.
    QFile(home->path() + "/Outside/ledger.csv").open(QIODevice::WriteOnly);
    // A file link inside the root whose target is outside.
    QFile::link(home->path() + "/Outside/ledger.csv", root + "/Ledger.csv");
    // A folder link inside the root that leads out, so a search that followed it would find
    // ledger.csv.
    QFile::link(home->path() + "/Outside", root + "/outside-folder");
    // Nothing is offered, and there is no note: the hidden folder is skipped and neither link that
    // leads out is used.
    const auto none = ErpTools::locate("ledger.csv");
    EXPECT_FALSE(none.url);
    EXPECT_EQ(none.note, "");
    // Even named exactly, a link that resolves outside the root gives no url.
    EXPECT_EQ(ErpTools::locate("Ledger.csv").url, std::nullopt) << "the link itself is out";

    // Seven files of the same name, one in each of seven client folders.
    for (int i = 1; i <= 7; ++i)
        file(QString("Client %1/gstr2b.json").arg(i));
    const auto many = ErpTools::locate("gstr2b.json");
    EXPECT_FALSE(many.url);
    // Several hits give no url and a note listing them between a fixed head and tail.
    ASSERT_TRUE(many.note.startsWith(" Files of that name: ")) << many.note.toStdString();
    ASSERT_TRUE(many.note.endsWith(" \u2014 call again with the right one."));
    // 21 is the length of " Files of that name: ". Entries are joined by "; ".
    const QStringList listed =
        many.note.mid(21).chopped(QString(" \u2014 call again with the right one.").size()).split("; ");
    // Only six of the seven are listed. Which six is not fixed, so each entry is checked only
    // against the pattern.
    EXPECT_EQ(listed.size(), 6);
    for (const QString &p : listed)
        EXPECT_TRUE(QRegularExpression("^Client [1-7]/gstr2b\\.json$").match(p).hasMatch()) << p.toStdString();

    // The empty path names the clients folder itself.
    EXPECT_EQ(ErpTools::locate("").url, root) << "the clients folder itself";
    // A path that leaves the root gets no note, so no search by name is made for it.
    EXPECT_EQ(ErpTools::locate("../Outside/nothing-here.txt").note, "");
}

// Picks the newest 2B download directly inside a return folder. When that folder has none, it
// looks in the inbox for a file whose name holds the client's GSTIN or the period.
TEST_F(ErpFoldersTest, Find2bTakesTheNewestDownloadOfTheReturn)
{
    const QString ret = folder("Quenby/GST/2026-08");
    // An hour old, so the zip aged one minute is newer.
    age(file("Quenby/GST/2026-08/returns_2b_older.json"), 3600);
    const QString newer = file("Quenby/GST/2026-08/GSTR2B_24AAQFK5512M1Z8_082026.zip");
    age(newer, 60);
    // Aged 0, so newer than the zip, yet the zip is expected; only some newer files in the folder
    // count.
    age(file("Quenby/GST/2026-08/GSTR2B_recon_24AAQFK5512M1Z8_082026.xlsx"), 0);
    age(file("Quenby/GST/2026-08/notes-2b.pdf"), 0);
    // Newest of all, but in a subfolder, so it is not considered.
    age(file("Quenby/GST/2026-08/sub/2B-deeper.json"), 0);
    EXPECT_EQ(ErpTools::find2b(ret, "24AAQFK5512M1Z8", "082026"), newer);

    // Nothing in the return folder: the inbox, when the name holds the GSTIN
    // or the period.
    const QString empty = folder("Beta/GST/2026-08");
    // An empty return folder and an empty inbox give nothing.
    EXPECT_FALSE(ErpTools::find2b(empty, "27AAAAA0000A1Z5", "082026"));
    // An inbox file holding another GSTIN and neither this GSTIN nor this period is passed over.
    age(file("01 Inbox/2B other client 29BBBBB1111B1Z3.json"), 0);
    EXPECT_FALSE(ErpTools::find2b(empty, "27AAAAA0000A1Z5", "082026"));
    // The GSTIN appears here in lower case and still matches.
    const QString byGstin = file("01 Inbox/gstr2b_27aaaaa0000a1z5.json");
    age(byGstin, 600);
    EXPECT_EQ(ErpTools::find2b(empty, "27AAAAA0000A1Z5", "082026"), byGstin);
    // Matches by period and, at 30 seconds, is newer than the GSTIN match at 600 seconds, so it
    // wins.
    const QString byPeriod = file("01 Inbox/GSTR2B_recon_082026.xlsx");
    age(byPeriod, 30);
    EXPECT_EQ(ErpTools::find2b(empty, "27AAAAA0000A1Z5", "082026"), byPeriod);
    // Empty text would be contained in every name, yet no file is chosen.
    EXPECT_FALSE(ErpTools::find2b(empty, "", "")) << "an empty GSTIN and period name no file";
}

// statementIn and registerIn first find the client's folder by name, then look for the one file of
// their kind inside it. If there is none, there is a note; if several fit, the note lists them.
TEST_F(ErpFoldersTest, FileInFindsTheOneStatementOrRegister)
{
    folder("Quenby Traders");
    // Only blanks: the note asks for a name and no folder is looked up.
    EXPECT_EQ(ErpTools::statementIn(" \t ").note, " Name the client or the file.");
    // The note repeats the name as given, trailing space included, which is why two spaces come
    // before "in".
    EXPECT_EQ(ErpTools::statementIn("Gamma ").note, " No folder named Gamma  in the clients folder.");
    // "quenby" finds the folder by its beginning, and the note names the folder with its real
    // case.
    EXPECT_EQ(ErpTools::statementIn("quenby").note,
              " No bank statement (.csv/.xlsx/.xls) in Quenby Traders/ \u2014 ask the CA for the net-banking "
              "download.");

    // Found through its folder's name; the program's own outputs, GSTR files,
    // words inside longer words and other kinds of file are never offered.
    const QString april = file("Quenby Traders/Bank/April.xlsx");
    // "bank" is only part of a longer word here.
    file("Quenby Traders/bankers.csv");
    file("Quenby Traders/bank_books.xlsx");
    file("Quenby Traders/bank_summary.csv");
    file("Quenby Traders/bank_tally.csv");
    file("Quenby Traders/bank_recon_2026.xlsx");
    // The expected answer passes over this name even though it holds "bank".
    file("Quenby Traders/gstr-bank.csv");
    file("Quenby Traders/statement.pdf");
    // Inside a hidden folder.
    file("Quenby Traders/.old/bank.csv");
    // A folder whose name looks like a statement file must not be offered.
    QDir().mkpath(root + "/Quenby Traders/statement.csv");
    auto found = ErpTools::statementIn("Quenby");
    EXPECT_EQ(found.url, april);
    EXPECT_EQ(found.note, "(Statement found in the client's folder: Quenby Traders/Bank/April.xlsx.)\n");

    // A second usable file turns the single pick into a list.
    file("Quenby Traders/hdfc2024.csv");
    found = ErpTools::statementIn("Quenby Traders");
    EXPECT_FALSE(found.url);
    const QString head = " Statements in Quenby Traders/: ";
    const QString tail = " \u2014 call again with file set to the one to use.";
    ASSERT_TRUE(found.note.startsWith(head) && found.note.endsWith(tail)) << found.note.toStdString();
    QStringList listed = found.note.mid(head.size()).chopped(tail.size()).split("; ");
    // Sorted before comparing because the listing order is not fixed.
    listed.sort();
    EXPECT_EQ(listed, QStringList({"Quenby Traders/Bank/April.xlsx", "Quenby Traders/hdfc2024.csv"}));

    // The extension in upper case does not stop it from being found.
    const QString register_ = file("Quenby Traders/Purchase-Register 2026.XLSX");
    // Another name holding "register"; the expected answer is still the purchase register alone.
    file("Quenby Traders/2026_register.csv");
    found = ErpTools::registerIn("quenby traders");
    EXPECT_EQ(found.url, register_);
    EXPECT_EQ(found.note,
              "(Purchase register found in the client's folder: Quenby Traders/Purchase-Register 2026.XLSX.)\n");
}

// A list of candidates stops at nine entries, and a statement that is a link leading out of the
// root is not offered.
TEST_F(ErpFoldersTest, FileInListsAtMostNineAndNeverALinkOut)
{
    // Ten files, numbered with two digits from "stmt 01.csv" to "stmt 10.csv".
    for (int i = 1; i <= 10; ++i)
        file(QString("Beta/stmt %1.csv").arg(i, 2, 10, QChar('0')));
    const auto found = ErpTools::statementIn("Beta");
    EXPECT_FALSE(found.url);
    const QString tail = " \u2014 call again with file set to the one to use.";
    ASSERT_TRUE(found.note.startsWith(" Statements in Beta/: ")) << found.note.toStdString();
    ASSERT_TRUE(found.note.endsWith(tail));
    // 22 is the length of " Statements in Beta/: ". Ten candidates give nine listed entries.
    EXPECT_EQ(found.note.mid(22).chopped(tail.size()).split("; ").size(), 9);

    folder("Gamma");
    QDir().mkpath(home->path() + "/Elsewhere");
    QFile(home->path() + "/Elsewhere/bank.csv").open(QIODevice::WriteOnly);
    // The client's only statement is a link whose target is outside the root.
    QFile::link(home->path() + "/Elsewhere/bank.csv", root + "/Gamma/bank.csv");
    // The link is refused, so no statement is found.
    EXPECT_FALSE(ErpTools::statementIn("Gamma").url);
    const QString registers = file("Gamma/purchases/jan.csv");
    // A register is found through its folder named purchases even though the file's own name does
    // not say so.
    EXPECT_EQ(ErpTools::registerIn("Gamma").url, registers);
}

} // namespace
