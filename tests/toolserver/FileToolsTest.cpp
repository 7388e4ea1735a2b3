// browser_downloads: the list, filing into the clients folder without losing
// a file or leaving it, and the wait for a download still running.
#include "ToolFixture.h"

#include "browser/Downloads.h"
#include "platform/Dispatch.h"
#include "platform/WebView.h"
#include "support/FakeHttpServer.h"
#include "toolserver/FileTools.h"

#include <QFile>
#include <QScopeGuard>
#include <atomic>
#include <cerrno>
#include <QSignalSpy>

using namespace McpTest;
using namespace TestKit;

namespace {

// Fixture for the browser_downloads tool; every test starts and ends with an emptied shared
// download list, so staged items never carry over between tests.
class FileToolsTest : public ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        // The download list is process-wide, so it is cleared after the base setup and again
        // before the base teardown; without that, the ids that stage() numbers would go on from an
        // earlier test.
        Downloads::shared().reset();
    }
    void TearDown() override
    {
        Downloads::shared().reset();
        ToolTest::TearDown();
    }

    // A download as the inbox lists it; a finished one has its file there.
    Downloads::Item &stage(const QString &name, const QString &state = "done", const QByteArray &body = "%PDF")
    {
        auto &items = Downloads::shared().testItems();
        Downloads::Item item;
        // Ids run 1, 2, 3 in staging order because each is the list size plus one; the third item
        // staged gets id 3.
        item.id = int(items.size()) + 1;
        item.name = name;
        item.state = state;
        // The seconds of the start time are 7 plus the id, so item 12 shows 09:05:19 and item 3
        // shows 09:05:10, the times the list test expects.
        item.started = QDateTime(QDate(2025, 7, 11), QTime(9, 5, 7 + item.id));
        item.source = "services.gst.gov.in";
        // An empty name is a download whose file name is not known yet; it gets no url and no
        // file, and the list shows it as starting.
        if (!name.isEmpty()) {
            item.url = root + "/01 Inbox/" + name;
            // Only a finished download has its body written into the inbox, and its byte count is
            // the body length: the default "%PDF" gives 4.
            if (state == "done") {
                put("01 Inbox/" + name, body);
                item.bytes = body.size();
            }
        }
        items.push_back(item);
        return items.back();
    }

    // Runs browser_downloads with move_to and an optional id passed as any JSON value, so a test
    // can send 1, 1.0 or the text "1" and see how each is read.
    ToolAnswer file(const QString &moveTo, const QJsonValue &id = QJsonValue())
    {
        QJsonObject args{{"move_to", moveTo}};
        // A default QJsonValue is Null, not Undefined, so a call made without an id still sends
        // "id": null; the tests show that this picks the newest download.
        if (!id.isUndefined())
            args.insert("id", id);
        return run("browser_downloads", args);
    }
};

TEST_F(FileToolsTest, TheListNewestFirst)
{
    // With nothing staged the tool answers in plain words instead of an empty list.
    EXPECT_EQ(run("browser_downloads", {}).text, "Nothing downloaded in this session yet.");
    // Eleven finished downloads plus one still starting make twelve, which is more than the ten
    // lines the list shows.
    for (int i = 1; i <= 11; ++i)
        stage(QString("ret%1.pdf").arg(i));
    stage("", "downloading");
    // An empty move_to asks only for the list and files nothing.
    const ToolAnswer a = run("browser_downloads", {{"move_to", ""}});
    EXPECT_FALSE(a.isError);
    const QStringList lines = a.text.split('\n');
    // Newest first and ten lines at most, so #12 down to #3 are shown and #1 and #2 are left off.
    ASSERT_EQ(lines.size(), 10);
    // A download with no name yet shows as (starting), with 0 bytes.
    EXPECT_EQ(lines[0], "#12 (starting) — downloading, 0 bytes, 09:05:19, from services.gst.gov.in");
    EXPECT_EQ(lines[1], "#11 ret11.pdf — done, 4 bytes, 09:05:18, from services.gst.gov.in");
    EXPECT_EQ(lines[9], "#3 ret3.pdf — done, 4 bytes, 09:05:10, from services.gst.gov.in");
    // downloadList() gives the same text the tool returns; later tests append it to their error
    // messages.
    EXPECT_EQ(FileTools::downloadList(), a.text);
}

TEST_F(FileToolsTest, FilesIntoFoldersBesideFilesOfTheSameName)
{
    stage("GSTR2B.json", "done", "first");
    stage("notice.pdf", "done", "second!");

    // A folder, made as needed; the newest download by default.
    ToolAnswer a = file("Quenby/GST/2024-25/");
    EXPECT_EQ(a.text, "Filed download #2 as Quenby/GST/2024-25/notice.pdf (7 bytes).");
    EXPECT_FALSE(a.isError);
    EXPECT_EQ(readFile(root + "/Quenby/GST/2024-25/notice.pdf"), "second!");
    // The download is moved, not copied: the inbox no longer has it.
    EXPECT_FALSE(QFileInfo::exists(root + "/01 Inbox/notice.pdf"));
    // Filing sets the item's state to "filed" and its url to the new place, so the list shows
    // where it went.
    const Downloads::Item &filed = Downloads::shared().items().back();
    EXPECT_EQ(filed.state, "filed");
    EXPECT_EQ(filed.url, root + "/Quenby/GST/2024-25/notice.pdf");

    // A client's file of that name is never replaced: the next free name is.
    put("Quenby/GST/GSTR2B_082026.json", "old 2B");
    put("Quenby/GST/GSTR2B_082026 (2).json", "older 2B");
    // 1.0 is a whole number in JSON and picks download #1.
    a = file("Quenby/GST/GSTR2B_082026.json", 1.0);
    EXPECT_EQ(a.text, "Filed download #1 as Quenby/GST/GSTR2B_082026 (3).json (5 bytes). GSTR2B_082026.json was "
                      "there already and is kept as it was.");
    EXPECT_FALSE(a.isError);
    EXPECT_EQ(readFile(root + "/Quenby/GST/GSTR2B_082026.json"), "old 2B");
    EXPECT_EQ(readFile(root + "/Quenby/GST/GSTR2B_082026 (2).json"), "older 2B");
    EXPECT_EQ(readFile(root + "/Quenby/GST/GSTR2B_082026 (3).json"), "first");
    EXPECT_EQ(Downloads::shared().items().front().url, root + "/Quenby/GST/GSTR2B_082026 (3).json");
    // Only the three named files are in the folder, hidden entries included, so no temporary copy
    // is left.
    EXPECT_EQ(QDir(root + "/Quenby/GST").entryList(QDir::Files | QDir::Hidden).size(), 3) << "nothing left behind";

    // A filed download is not filed twice.
    a = file("Quenby/", 1);
    EXPECT_TRUE(a.isError);
    EXPECT_TRUE(a.text.startsWith("Download #1 is filed.\n#2 notice.pdf — filed")) << a.text.toStdString();
}

// Across devices the download is copied off the main thread beside its
// place, under a hidden name the journal of files under way names until the
// copy is in place; then neither is left. A copy that cannot be put in place
// takes its part and its note with it, and the download stays where it was.
TEST_F(FileToolsTest, AMoveAcrossDevicesIsNotedWhileItsCopyIsUnderWay)
{
    // The journal lives in a hidden folder under the test home; keepJournal makes the file code
    // write its notes there until the guard below turns it off.
    const QString journal = home->file(".velto/files-under-way.json");
    QDir().mkpath(home->file(".velto"));
    Files::keepJournal(journal);
    std::atomic<bool> onMain{false};
    std::atomic<bool> failPlacing{false};
    QStringList notedWhenPlaced;
    // Any rename out of the inbox fails with EXDEV, as a rename across filesystems does, which
    // forces the copy path. Every other rename is the placing of the finished copy, so the
    // journal's text is recorded at that moment.
    FileTools::renameNoReplace = [&](const QString &from, const QString &to) {
        if (Dispatch::isMainThread())
            onMain = true;
        // This first attempt returns before anything is recorded, so only placing renames are
        // counted in notedWhenPlaced.
        if (from.contains("/01 Inbox/")) {
            errno = EXDEV;
            return false;
        }
        notedWhenPlaced << QString::fromUtf8(readFile(journal));
        // When this is set, placing the copy fails with EIO, and the tool names that error in its
        // message.
        if (failPlacing) {
            errno = EIO;
            return false;
        }
        return Files::renameNoReplace(from, to);
    };
    // Puts back the real rename and turns the journal off, even when a failed assertion ends the
    // test early.
    const auto restore = qScopeGuard([] {
        FileTools::renameNoReplace = &Files::renameNoReplace;
        Files::keepJournal(QString());
    });

    stage("notice.pdf", "done", "the notice");
    ToolAnswer a = file("Quenby/GST/");
    EXPECT_EQ(a.text, "Filed download #1 as Quenby/GST/notice.pdf (10 bytes).");
    EXPECT_EQ(readFile(root + "/Quenby/GST/notice.pdf"), "the notice");
    EXPECT_FALSE(QFileInfo::exists(root + "/01 Inbox/notice.pdf"));
    // Exactly one placing rename ran for the one successful filing.
    ASSERT_EQ(notedWhenPlaced.size(), 1);
    // While the copy was waiting to be placed, the journal named a hidden part file beside its
    // final place: a dot, the file name and ".part-" followed by a suffix.
    EXPECT_TRUE(notedWhenPlaced[0].contains(root + "/Quenby/GST/.notice.pdf.part-")) << notedWhenPlaced[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(journal)) << "the note outlived the copy";
    EXPECT_EQ(QDir(root + "/Quenby/GST").entryList(QDir::Files | QDir::Hidden), QStringList{"notice.pdf"});

    // Second half: the copy is made, but placing it fails.
    failPlacing = true;
    stage("reply.pdf", "done", "the reply");
    a = file("Quenby/GST/");
    EXPECT_TRUE(a.isError);
    // The message carries the system's wording for EIO and says that nothing was replaced.
    EXPECT_EQ(a.text, "Could not move reply.pdf: Input/output error. Nothing was replaced.");
    // The download is still in the inbox with its contents unchanged.
    EXPECT_EQ(readFile(root + "/01 Inbox/reply.pdf"), "the reply");
    EXPECT_FALSE(QFileInfo::exists(journal));
    // The part file is gone as well, leaving only the file filed earlier.
    EXPECT_EQ(QDir(root + "/Quenby/GST").entryList(QDir::Files | QDir::Hidden), QStringList{"notice.pdf"});
    // Checked last, so it covers both the successful copy and the failed one.
    EXPECT_FALSE(onMain) << "a copy ran on the main thread";
}

TEST_F(FileToolsTest, NeverDeletesAFolderNorLosesAFile)
{
    // A folder whose name looks like a file is filed into.
    stage("ret.pdf", "done", "one");
    // A real folder whose name has a dot, as a file name would.
    QDir().mkpath(root + "/Quenby/FY.2024");
    put("Quenby/FY.2024/keep.txt", "keep");
    // Without a trailing slash, a path naming an existing folder is taken as that folder, so the
    // download keeps its own name inside it and the folder's contents stay.
    EXPECT_EQ(file("Quenby/FY.2024").text, "Filed download #1 as Quenby/FY.2024/ret.pdf (3 bytes).");
    EXPECT_EQ(readFile(root + "/Quenby/FY.2024/keep.txt"), "keep");

    // A folder standing where the file would go stays; the download goes beside it.
    stage("ack.pdf", "done", "two");
    // Writing a file inside "ack.pdf" makes ack.pdf a folder.
    put("Quenby/ack.pdf/inside.txt", "inside");
    const ToolAnswer a = file("Quenby/");
    // The folder counts as a taken name, so the next free name, ack (2).pdf, is used, and the
    // message words it as it would for a file.
    EXPECT_EQ(a.text, "Filed download #2 as Quenby/ack (2).pdf (3 bytes). ack.pdf was there already and is kept as "
                      "it was.");
    EXPECT_FALSE(a.isError);
    EXPECT_EQ(readFile(root + "/Quenby/ack.pdf/inside.txt"), "inside");
    EXPECT_EQ(readFile(root + "/Quenby/ack (2).pdf"), "two");
    EXPECT_EQ(Downloads::shared().items().back().state, "filed");

    // Filing a download where it already is moves nothing.
    stage("reply.pdf", "done", "three");
    // Filing into the inbox, where the file already is, reports success and marks the item filed
    // without moving anything.
    EXPECT_EQ(file("01 Inbox/", 3).text, "Filed download #3 as 01 Inbox/reply.pdf (5 bytes).");
    // A second filing of #3 is refused because it is filed; only the first 16 characters of the
    // answer are compared.
    EXPECT_EQ(file("01 Inbox/reply.pdf", 3).text.left(16), "Download #3 is f");
    EXPECT_EQ(readFile(root + "/01 Inbox/reply.pdf"), "three");
}

TEST_F(FileToolsTest, RefusesEverythingOutsideTheClientsFolder)
{
    stage("ret.pdf");
    QDir().mkpath(home->file("Elsewhere"));
    // The canonical path is used because refusals name the path a move_to really resolves to.
    const QString elsewhere = QFileInfo(home->file("Elsewhere")).canonicalFilePath();
    // A link inside the clients folder that points outside it.
    ASSERT_TRUE(QFile::link(elsewhere, root + "/Quenby"));
    const QString refused = " is outside the clients folder.";
    struct Case {
        QString moveTo;
        QString shown;
    };
    // Each case pairs a move_to with the path its refusal names. Relative paths resolve against
    // the clients folder and links are followed, so "Quenby/GST/" shows up as the outside folder,
    // and "." names the clients folder itself, which is refused too.
    for (const Case &c : std::vector<Case>{
             {"../Elsewhere/", elsewhere},
             {elsewhere + "/ret.pdf", elsewhere + "/ret.pdf"},
             {"Quenby/GST/", elsewhere + "/GST"}, // a link inside that leads out
             {"/", "/"},
             {".", root},
         }) {
        const ToolAnswer a = file(c.moveTo);
        EXPECT_EQ(a.text.toStdString(), ("Refused: " + c.shown + refused).toStdString()) << c.moveTo.toStdString();
        EXPECT_TRUE(a.isError);
    }
    // After all five refusals the download is still in the inbox, and nothing reached the outside
    // folder.
    EXPECT_EQ(readFile(root + "/01 Inbox/ret.pdf"), "%PDF");
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(FileToolsTest, WhichDownload)
{
    // Filing with nothing downloaded gives its own hint instead of a list.
    EXPECT_EQ(file("Quenby/").text, "Nothing has been downloaded yet. Click the portal's download link first.");
    stage("ret.pdf");
    // A failed download keeps the reason for the failure in its state text.
    Downloads::Item &failed = stage("2b.zip", "failed: Server response had no data");

    // An unknown id is an error followed by the list; no other download is filed in its place.
    ToolAnswer a = file("Quenby/", 9);
    EXPECT_EQ(a.text, "There is no download #9.\n" + FileTools::downloadList());
    EXPECT_TRUE(a.isError);
    EXPECT_TRUE(QFileInfo::exists(root + "/01 Inbox/ret.pdf")) << "no other download is filed instead";

    // Without an id, the newest, #2, is picked even though it failed, and the error repeats its
    // state.
    a = file("Quenby/");
    EXPECT_EQ(a.text.toStdString(), ("Download #2 is failed: Server response had no data.\n" + FileTools::downloadList()).toStdString());
    EXPECT_TRUE(a.isError);

    // A download marked done that has no file place still cannot be filed; the answer names its
    // state.
    failed.url.reset();
    failed.state = "done";
    EXPECT_EQ(file("Quenby/").text.left(22), "Download #2 is done.\n#");
    // The text "1" is not read as an id, so the newest, #2, is picked again rather than #1.
    EXPECT_EQ(file("Quenby/", "1").text.left(22), "Download #2 is done.\n#") << "an id as text is no id";
}

TEST_F(FileToolsTest, WaitsForADownloadStillRunning)
{
    Downloads::Item &running = stage("slow.pdf", "downloading");
    // The slot is shared with the callback, which runs only after the tool answers.
    auto result = std::make_shared<std::optional<QJsonObject>>();
    server->call("browser_downloads", {{"move_to", "Quenby/"}}, [result](const QJsonObject &r) { *result = r; });
    // A short spin shows that the call has not answered while the download runs.
    spin(100);
    EXPECT_FALSE(result->has_value()) << "still waiting";
    // Finishing a download takes three steps here: its file appears in the inbox, its state turns
    // done and its size is set. The waiting call then files it.
    put("01 Inbox/slow.pdf", "done now");
    running.state = "done";
    running.bytes = 8;
    ASSERT_TRUE(waitFor([result] { return result->has_value(); }));
    EXPECT_EQ(**result, textResult("Filed download #1 as Quenby/slow.pdf (8 bytes).", false));

    // Ninety seconds (scaled for the test) is as long as it waits.
    stage("stuck.pdf", "downloading");
    // With the wait scaled for tests, run returns once the bound passes, and the answer gives the
    // download's state and the list as an error.
    const ToolAnswer a = run("browser_downloads", {{"move_to", "Quenby/"}});
    EXPECT_EQ(a.text, "Download #2 is downloading.\n" + FileTools::downloadList());
    EXPECT_TRUE(a.isError);
}

// A download that ends after its caller stopped waiting stays in the
// browser's list: nothing is filed into a client's folder, and the CA hears
// once that nothing was done.
TEST_F(FileToolsTest, ADownloadNobodyWaitsForIsNotFiled)
{
    int told = 0;
    // Counts how often the program reports a dropped call; the guard puts the default handler
    // back.
    BrowserMCP::onDropped = [&told](QObject *) { ++told; };
    auto restore = qScopeGuard([] { BrowserMCP::onDropped = &BrowserMCP::showStoppedWaiting; });
    Downloads::Item &running = stage("late.pdf", "downloading");
    // The call's lifetime is tied to this object; ending it stands for the caller giving up.
    auto life = std::make_shared<CallLife>();
    auto result = std::make_shared<std::optional<QJsonObject>>();
    server->call("browser_downloads", {{"move_to", "Quenby/"}},
                 ToolDone([result](const QJsonObject &r) { *result = r; }, life));
    spin(50);
    // The caller stops waiting while the download is still running.
    life->end();
    put("01 Inbox/late.pdf", "done now");
    running.state = "done";
    running.bytes = 8;
    spin(200); // many rechecks of the list (one a second, scaled)
    EXPECT_FALSE(result->has_value());
    // The item keeps the state done; it is never marked filed.
    EXPECT_EQ(Downloads::shared().items().back().state, "done");
    EXPECT_TRUE(QFile::exists(root + "/01 Inbox/late.pdf"));
    EXPECT_FALSE(QFile::exists(root + "/Quenby/late.pdf"));
    // Reported exactly once, however many rechecks ran.
    EXPECT_EQ(told, 1);
}

TEST_F(FileToolsTest, ARealDownloadFromAPortalPage)
{
    // Time enough for the browser engine on a busy machine.
    const double scale = Dispatch::timeScale;
    // Changes the shared time scale for the browser engine's sake; the guard restores it when the
    // test ends.
    Dispatch::timeScale = 0.2;
    auto restore = qScopeGuard([scale] { Dispatch::timeScale = scale; });
    WebView view(webProfile());
    QObject::connect(&view, &WebView::downloadRequested,
                     [](QWebEngineDownloadRequest *d) { Downloads::shared().track(d); });
    FakeHttpServer portal;
    FakeReply page = FakeReply::text("<html><body>returns</body></html>");
    page.headers = {{"Content-Type", "text/html"}};
    portal.on("GET", "/", page);
    FakeReply file = FakeReply::text("2B json");
    file.headers = {{"Content-Type", "application/octet-stream"},
                    {"Content-Disposition", "attachment; filename=\"GSTR2B.json\""}};
    // The file is sent 300 ms late, so the tool may be called while the download is still running
    // and then has to wait for it.
    file.delayMs = 300;
    portal.on("GET", "/2b", file);
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    view.load(QUrl(portal.baseUrl() + "/"));
    // The download is started only after a portal page has loaded in the view.
    ASSERT_TRUE(loaded.wait(15000));

    // An inbox file with the download's own name already exists and must survive.
    put("01 Inbox/GSTR2B.json", "an older one");
    view.page()->download(QUrl(portal.baseUrl() + "/2b"));
    // Waits only until the item appears in the list, not until it finishes.
    ASSERT_TRUE(waitFor([] { return !Downloads::shared().items().empty(); }, 10000));
    // A move_to that does not end in a slash names the file itself, so the download is renamed as
    // it is filed.
    const ToolAnswer a = run("browser_downloads", {{"move_to", "Quenby/GST/2026-08/GSTR2B_082026.json"}});
    EXPECT_EQ(a.text, "Filed download #1 as Quenby/GST/2026-08/GSTR2B_082026.json (7 bytes).");
    EXPECT_EQ(readFile(root + "/Quenby/GST/2026-08/GSTR2B_082026.json"), "2B json");
    // The older inbox file is unchanged, so the new download was saved beside it rather than over
    // it.
    EXPECT_EQ(readFile(root + "/01 Inbox/GSTR2B.json"), "an older one");
}

TEST_F(FileToolsTest, PathsAsTheEngineSeesThem)
{
    // No path at all shows as a dash.
    EXPECT_EQ(BrowserMCP::relative(std::nullopt), "—");
    // A path inside the clients folder is shown relative to that folder.
    EXPECT_EQ(BrowserMCP::relative(root + "/Quenby/GST/a.pdf"), "Quenby/GST/a.pdf");
    // The clients folder itself is shown by its own name.
    EXPECT_EQ(BrowserMCP::relative(root), QFileInfo(root).fileName());
    // A path that only starts with the folder's text, with no separator after it, counts as
    // outside and shows just its file name.
    EXPECT_EQ(BrowserMCP::relative(root + "x/a.pdf"), "a.pdf");
    // Any path outside shows only its file name.
    EXPECT_EQ(BrowserMCP::relative("/elsewhere/b.pdf"), "b.pdf");
}

} // namespace
