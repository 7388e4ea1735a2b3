// The updater: the version compare, the running version, the version request
// (no authorisation), the offer and its once-per-run rule, and the download:
// https only, a plain version, and a real Debian package before it is opened.
#include "PanelsTestKit.h"
#include "panels/Updater.h"
#include "platform/Http.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>

using namespace PanelsTestKit;
using TestKit::FakeReply;
using TestKit::FakeHttpServer;

namespace {

// The smallest file that reads as a Debian package's start.
const QByteArray kPackage = QByteArray("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n") +
                            QByteArray(64, 'x');

// Fixture for the updater. Packages come from an HTTPS fake server, dialog answers are queued in
// advance, and the list of versions offered in this run is emptied. The running version is fixed
// at 1.2.3, progress and quit go to recorders, and every hook is restored in TearDown.
class UpdaterTest : public PanelTest {
protected:
    // Serves the packages over HTTPS. The test CA is trusted before it is created.
    std::unique_ptr<FakeHttpServer> files;
    // Plain pointer into answerHolder, which owns the answers and frees them in TearDown.
    TestKit::DialogAnswers *answers = nullptr;
    std::unique_ptr<TestKit::DialogAnswers> answerHolder;
    decltype(Updater::Hooks::progress) savedProgress;
    decltype(Updater::Hooks::quit) savedQuit;
    std::optional<QString> savedVersion;
    // Progress titles shown, each (received, total) update, the hide count, and the last cancel
    // callback, so a test can press Cancel itself.
    QStringList progressShown;
    QList<QPair<qint64, qint64>> progressTold;
    int progressHidden = 0;
    std::function<void()> cancelProgress;
    int quits = 0;

    void SetUp() override
    {
        PanelTest::SetUp();
        FakeHttpServer::trustTestCa();
        files = std::make_unique<FakeHttpServer>(FakeHttpServer::Mode::Https);
        answerHolder = std::make_unique<TestKit::DialogAnswers>();
        answers = answerHolder.get();
        // Versions already offered are remembered for the whole run. Clearing them keeps one
        // test's offer from silencing the next.
        Updater::offered().clear();
        savedVersion = Updater::Hooks::packageVersion;
        Updater::Hooks::packageVersion = QStringLiteral("1.2.3");
        savedProgress = Updater::Hooks::progress;
        // Stands in for the progress box. It records the title and keeps the cancel callback, and
        // returns a Progress whose update and hide only record.
        Updater::Hooks::progress = [this](QWidget *, const QString &title, const QString &,
                                          const std::function<void()> &cancel) {
            progressShown << title;
            cancelProgress = cancel;
            Updater::Progress p;
            p.update = [this](qint64 received, qint64 total) { progressTold.append({received, total}); };
            p.hide = [this] { ++progressHidden; };
            return p;
        };
        savedQuit = Updater::Hooks::quit;
        Updater::Hooks::quit = [this] { ++quits; };
    }
    void TearDown() override
    {
        Updater::Hooks::packageVersion = savedVersion;
        Updater::Hooks::progress = savedProgress;
        Updater::Hooks::quit = savedQuit;
        answerHolder.reset();
        files.reset();
        // Removes the downloaded package, so later tests see no leftover file.
        QFile::remove(Updater::packagePath(QStringLiteral("1.3.0")));
        PanelTest::TearDown();
    }
    void versionReply(const QJsonObject &reply) { cloud->on("GET", QStringLiteral("/cli/version"), FakeReply::json(reply)); }
    // The Linux entry is added only when a package is given. The mac entry is always there beside
    // it, so the tests show the Linux one is the one read.
    static QJsonObject offer(const QString &version, const QString &package = {})
    {
        QJsonObject r{{QStringLiteral("success"), true}, {QStringLiteral("version"), version}};
        if (!package.isEmpty())
            r.insert(QStringLiteral("downloads"), QJsonObject{{QStringLiteral("mac_pkg"), QStringLiteral("https://x/y.pkg")},
                                                              {QStringLiteral("linux_deb"), package}});
        return r;
    }
    // Runs one check and waits until the version request was answered.
    void checkOnce(QWidget *window = nullptr)
    {
        // Counts earlier version requests, so the wait covers only this check's request.
        const int before = int(cloud->requestsTo(QStringLiteral("/cli/version")).size());
        Updater::checkAndOffer(window);
        ASSERT_TRUE(cloud->waitForRequests(before + 1));
        // The reply is handled after the request arrives, so a short spin lets the offer show
        // before the test looks.
        TestKit::spin(80);
    }
};

TEST_F(UpdaterTest, ComparesTheFirstThreeNumbers)
{
    struct Case {
        const char *a, *b;
        int answer;
    };
    // Traces: 1.2.10 beats 1.2.3 by number, not by text. Missing parts count as 0 and a fourth
    // part is ignored. A part that is not a number counts as 0, so "v1.2" equals "0.2". Empty
    // parts are skipped, so "1..2" equals "1.2.0". Leading zeros do not count. Parts beyond 64
    // bits still compare.
    const std::vector<Case> cases{
        {"1.2.10", "1.2.3", 1},  {"1.2", "1.2.0", 0},      {"2.0.0", "1.9.9", 1},  {"1.9.9", "2.0.0", -1},
        {"1.2.3.9", "1.2.3", 0}, {"1.2.x", "1.2.0", 0},    {"v1.2", "0.2", 0},     {"0.0.1", "", 1},
        {"1..2", "1.2.0", 0},    {"-1.0", "0.0", -1},      {"99999999999999999999.0", "99999999999999999998.9", 1},
        {"007.1", "7.1", 0},     {"1.2.3", "1.2.4", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Updater::compare(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.answer) << c.a << " vs " << c.b;
}

TEST_F(UpdaterTest, TheRunningVersionIsThePackageVersionElseTheVersionFile)
{
    // A set package version wins.
    Updater::Hooks::packageVersion = QStringLiteral(VELTO_VERSION);
    EXPECT_EQ(Updater::current(), QStringLiteral(VELTO_VERSION));
    Updater::Hooks::packageVersion.reset();
    // With no package version and no version file, the build's own version is used.
    EXPECT_EQ(Updater::current(), QStringLiteral(VELTO_VERSION));
    home->write(QStringLiteral(".velto/VERSION"), " 2.4.1\n");
    // A version file in .velto takes over once it exists, trimmed of spaces and the newline.
    EXPECT_EQ(Updater::current(), QStringLiteral("2.4.1"));
    home->write(QStringLiteral(".velto/VERSION"), "");
    // An empty file gives an empty version, which compares below any real one.
    EXPECT_EQ(Updater::current(), QString());
    EXPECT_EQ(Updater::compare(QStringLiteral("0.1"), Updater::current()), 1);
}

TEST_F(UpdaterTest, AsksWithoutAuthorisationAndOffersANewerVersionOnce)
{
    // A seated token exists, and the check must still not send it.
    seat(QStringLiteral("secret-token"));
    const QString package = QStringLiteral("https://downloads.invalid/velto.deb");
    versionReply(offer(QStringLiteral("1.3.0"), package));
    // Answer 1 is "Later". The offer is declined, so nothing is downloaded.
    answers->alert(1); // "Later"
    checkOnce();
    const TestKit::RecordedRequest req = cloud->requestsTo(QStringLiteral("/cli/version")).first();
    EXPECT_EQ(req.method, QByteArray("GET"));
    EXPECT_TRUE(req.header("authorization").isEmpty());
    EXPECT_TRUE(req.body.isEmpty());
    ASSERT_EQ(answers->shownAlerts.size(), 1u);
    EXPECT_EQ(answers->shownAlerts[0].title, QStringLiteral("Velto 1.3.0 is available"));
    EXPECT_EQ(answers->shownAlerts[0].text,
              QStringLiteral("You are on 1.2.3.\n\nVelto will download the installer and open it. Your work and sign-in "
                             "stay as they are."));
    EXPECT_EQ(answers->shownAlerts[0].buttons, (QStringList{QStringLiteral("Update now"), QStringLiteral("Later")}));

    // The same version again: nothing. A newer one in the same run: offered,
    // mandatory without "Later", with its notes.
    checkOnce();
    // The same version again shows no second offer in this run.
    EXPECT_EQ(answers->shownAlerts.size(), 1u);
    QJsonObject newer = offer(QStringLiteral("1.4.0"), package);
    // Mandatory drops the "Later" button, and the notes open the dialog's text.
    newer.insert(QStringLiteral("mandatory"), true);
    newer.insert(QStringLiteral("notes"), QStringLiteral("GSTR-1 fixes."));
    versionReply(newer);
    // Closing the dialog without a choice (-1) starts no download, as the empty progress list
    // confirms.
    answers->alert(-1); // closed without a choice: nothing more
    checkOnce();
    ASSERT_EQ(answers->shownAlerts.size(), 2u);
    EXPECT_EQ(answers->shownAlerts[1].buttons, QStringList{QStringLiteral("Update now")});
    EXPECT_TRUE(answers->shownAlerts[1].text.startsWith(QStringLiteral("GSTR-1 fixes.\n\n")));
    EXPECT_TRUE(progressShown.isEmpty());
}

TEST_F(UpdaterTest, IgnoresRepliesThatOfferNothingUsable)
{
    // Each reply is ignored for its own reason. success must be the boolean true and version a
    // string. The same or an older version is not offered. A version with a path or a suffix is
    // not plain. The Linux package must be present, non-blank and on https.
    const std::vector<QJsonObject> replies{
        QJsonObject{{QStringLiteral("success"), QStringLiteral("true")}, {QStringLiteral("version"), QStringLiteral("9.0")}},
        QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("version"), QStringLiteral("9.0")}},
        QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("version"), 9}},
        offer(QStringLiteral("1.2.3")),
        offer(QStringLiteral("1.2.0")),
        offer(QStringLiteral("9.0/../../evil")),
        offer(QStringLiteral("9.0-beta")),
        // No package for this computer, or none fetched over https.
        offer(QStringLiteral("1.3.0")),
        offer(QStringLiteral("1.3.0"), QStringLiteral("   ")),
        offer(QStringLiteral("1.3.0"), QStringLiteral("http://downloads.invalid/velto.deb")),
        QJsonObject{{QStringLiteral("success"), true},
                    {QStringLiteral("version"), QStringLiteral("1.3.0")},
                    {QStringLiteral("downloads"), QJsonObject{{QStringLiteral("mac_pkg"), QStringLiteral("https://x/y.pkg")}}}},
    };
    for (const QJsonObject &r : replies) {
        versionReply(r);
        checkOnce();
    }
    // A reply that is not JSON is ignored as well.
    cloud->on("GET", QStringLiteral("/cli/version"), FakeReply::text("<html>oops</html>", 200));
    checkOnce();
    EXPECT_TRUE(answers->shownAlerts.empty());

    // Once the release has its package, it is offered after all.
    versionReply(offer(QStringLiteral("1.3.0"), QStringLiteral("https://downloads.invalid/velto.deb")));
    answers->alert(1); // "Later"
    checkOnce();
    // Ignored replies did not count as offers, so 1.3.0 is offered once its package appears.
    EXPECT_EQ(answers->shownAlerts.size(), 1u);
}

TEST_F(UpdaterTest, DownloadsChecksAndOpensThePackage)
{
    // Serves the package bytes at the path the offer names.
    files->on("GET", QStringLiteral("/velto_1.3.0_amd64.deb"), FakeReply::text(kPackage));
    versionReply(offer(QStringLiteral("1.3.0"), files->baseUrl() + QStringLiteral("/velto_1.3.0_amd64.deb")));
    // First answer takes the update, second answers the "Installer is open" dialog with "Quit
    // Velto", which reaches the quit hook once.
    answers->alert(0); // Update now
    answers->alert(0); // Quit Velto
    QWidget window;
    checkOnce(&window);
    ASSERT_TRUE(TestKit::waitFor([&] { return answers->shownAlerts.size() == 2; }));
    EXPECT_EQ(progressShown, QStringList{QStringLiteral("Downloading Velto 1.3.0\u2026")});
    EXPECT_EQ(progressHidden, 1);
    const QString path = Updater::packagePath(QStringLiteral("1.3.0"));
    // The package is saved under a name built from the version, and the saved local file is what
    // gets opened.
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Velto-1.3.0-linux.deb"));
    EXPECT_EQ(TestKit::readFile(path), kPackage);
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    EXPECT_EQ(answers->shownAlerts[1].title, QStringLiteral("Installer is open"));
    EXPECT_EQ(answers->shownAlerts[1].buttons, (QStringList{QStringLiteral("Quit Velto"), QStringLiteral("Keep working")}));
    EXPECT_EQ(quits, 1);
}

// A package takes as long as its length needs at the slowest rate allowed,
// well past the fixed deadline of other requests, and its progress shows.
TEST_F(UpdaterTest, APackageHasTimeForItsLengthAndShowsItsProgress)
{
    // Pads the package to exactly 400 bytes, so the progress can end at 400 of 400.
    const QByteArray package = kPackage + QByteArray(400 - kPackage.size(), 'x');
    FakeReply slow = FakeReply::text(package);
    slow.trickleMs = 4; // 1.6 s in all: past 120 s at the tests' time scale
    files->on("GET", QStringLiteral("/velto_1.3.0_amd64.deb"), slow);
    versionReply(offer(QStringLiteral("1.3.0"), files->baseUrl() + QStringLiteral("/velto_1.3.0_amd64.deb")));
    // Lowering the minimum rate to 1 byte a second lets a 400-byte package add 400 s to its
    // deadline.
    const double savedRate = Updater::packageMinRate;
    Updater::packageMinRate = 1; // 400 s more for 400 bytes
    answers->alert(0); // Update now
    answers->alert(1); // Keep working
    QWidget window;
    checkOnce(&window);
    // The rate is put back before the ASSERT, so a failed wait cannot leave it changed for later
    // tests.
    const bool done = TestKit::waitFor([&] { return answers->shownAlerts.size() == 2; }, 30000);
    Updater::packageMinRate = savedRate;
    ASSERT_TRUE(done);
    EXPECT_EQ(answers->shownAlerts[1].title, QStringLiteral("Installer is open"));
    EXPECT_EQ(TestKit::readFile(Updater::packagePath(QStringLiteral("1.3.0"))), package);
    // More than one update means progress was reported while the bytes came, not only at the end.
    ASSERT_GT(progressTold.size(), 1);
    EXPECT_EQ(progressTold.last(), (QPair<qint64, qint64>{400, 400}));
    EXPECT_EQ(progressHidden, 1);
}

// The download's two limits, as the request carries them; the progress line.
TEST_F(UpdaterTest, TheDownloadHasBothLimits)
{
    std::optional<Http::Request> asked;
    const auto savedSend = Http::Hooks::send;
    // Catches the request the download builds, and fails it at once so nothing goes on the
    // network.
    Http::Hooks::send = [&](const Http::Request &req, Http::Done done) {
        asked = req;
        Http::Response r;
        r.error = QStringLiteral("no");
        done(r);
    };
    // Answers the failure alert the failed request brings.
    answers->alert(0); // OK
    // A null window means no progress box, so only the request and the alert come into play.
    Updater::download(QUrl(QStringLiteral("https://downloads.invalid/velto.deb")), QStringLiteral("1.3.0"), nullptr);
    Http::Hooks::send = savedSend;
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->timeout, 120);
    EXPECT_EQ(asked->minRate, 32 * 1024) << "512 MB may take 4.5 hours more at the slowest";
    EXPECT_EQ(asked->idleTimeout, 30);
    // The largest body accepted is 512 MB.
    EXPECT_EQ(asked->maxBody, 512LL * 1024 * 1024);

    // Megabytes are counted down to whole numbers, so 12 MB and 700 KB shows as 12. An unknown
    // total (-1) shows "so far".
    EXPECT_EQ(Updater::progressText(0, 85LL * 1024 * 1024), QStringLiteral("0 MB of 85 MB"));
    EXPECT_EQ(Updater::progressText(12LL * 1024 * 1024 + 700 * 1024, 85LL * 1024 * 1024),
              QStringLiteral("12 MB of 85 MB"));
    EXPECT_EQ(Updater::progressText(3LL * 1024 * 1024, -1), QStringLiteral("3 MB so far"));
}

// The CA cancels while the package comes: the download itself stops, and
// nothing is kept, written, opened or said.
TEST_F(UpdaterTest, CancellingStopsTheDownload)
{
    // 100000 extra bytes at 1 ms each, far longer than the waits below.
    FakeReply slow = FakeReply::text(kPackage + QByteArray(100000, 'x'));
    slow.trickleMs = 1; // far longer than the test waits
    files->on("GET", QStringLiteral("/velto_1.3.0_amd64.deb"), slow);
    versionReply(offer(QStringLiteral("1.3.0"), files->baseUrl() + QStringLiteral("/velto_1.3.0_amd64.deb")));
    // With the timeout pushed far out, only the cancel can end the download. The scope guard
    // restores it even when an ASSERT returns early.
    const double savedTimeout = Updater::packageTimeout;
    Updater::packageTimeout = 100000; // only the cancel may end it here
    const auto restore = qScopeGuard([savedTimeout] { Updater::packageTimeout = savedTimeout; });
    answers->alert(0); // Update now
    QWidget window;
    checkOnce(&window);
    // Waits for the first progress update, so the cancel lands while bytes are coming.
    ASSERT_TRUE(TestKit::waitFor([&] { return !progressTold.isEmpty(); }, 30000));
    ASSERT_TRUE(cancelProgress);
    cancelProgress();
    ASSERT_TRUE(TestKit::waitFor([&] { return progressHidden == 1; }, 10000)) << "the download went on";
    // After the hide, 100 ms more must bring no further updates.
    const qsizetype told = progressTold.size();
    TestKit::spin(100);
    EXPECT_EQ(progressTold.size(), told) << "bytes still came";
    // Fewer bytes than the whole package arrived.
    EXPECT_LT(progressTold.last().first, kPackage.size() + 100000);
    // A cancelled download shows no failure alert.
    EXPECT_EQ(answers->shownAlerts.size(), 1u) << "only the offer";
    EXPECT_FALSE(QFileInfo::exists(Updater::packagePath(QStringLiteral("1.3.0"))));
    EXPECT_TRUE(opened.isEmpty());
}

// The progress box's Cancel (or closing it) cancels once; its hiding at the
// download's end cancels nothing.
TEST_F(UpdaterTest, TheProgressBoxCancelsOnlyWhenTheCaAsks)
{
    QWidget window;
    int cancels = 0;
    // Builds the default progress box over the window and finds the visible message box it made.
    // The QPointer turns null if that box is deleted.
    const auto box = [&] {
        const Updater::Progress p =
            Updater::Hooks::defaultProgress(&window, QStringLiteral("Downloading Velto 1.3.0\u2026"), QStringLiteral("Wait."),
                                            [&] { ++cancels; });
        QMessageBox *shown = nullptr;
        for (QMessageBox *b : window.findChildren<QMessageBox *>())
            if (b->isVisible())
                shown = b;
        return std::make_pair(p, QPointer<QMessageBox>(shown));
    };
    auto [first, firstBox] = box();
    ASSERT_TRUE(firstBox);
    // An update appends the progress line to the box's text after a blank line.
    first.update(3LL * 1024 * 1024, -1);
    EXPECT_EQ(firstBox->informativeText(), QStringLiteral("Wait.\n\n3 MB so far"));
    // Cancel runs the callback once. Hiding afterwards adds no second call.
    firstBox->button(QMessageBox::Cancel)->click();
    EXPECT_EQ(cancels, 1);
    first.hide();
    EXPECT_EQ(cancels, 1);

    auto [second, secondBox] = box();
    ASSERT_TRUE(secondBox);
    // Hiding a box the user never cancelled calls nothing, and the box ends up hidden or deleted.
    second.hide();
    TestKit::spin(20);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(secondBox && secondBox->isVisible());
}

TEST_F(UpdaterTest, OpensNothingThatFailedOrIsNotAPackage)
{
    files->on("GET", QStringLiteral("/missing.deb"), FakeReply::text("not here", 404));
    files->on("GET", QStringLiteral("/page.deb"), FakeReply::text("<html>a page, not a package</html>"));
    const QString failure = QStringLiteral("Could not download the update");
    // Each loop pass offers a new version (1.4.0, then 1.5.0), so neither offer is silenced by the
    // once-per-run rule.
    int version = 3;
    // A 404 and a page of HTML both end in the same failure alert. No file is kept and nothing is
    // opened.
    for (const QString &file : {QStringLiteral("/missing.deb"), QStringLiteral("/page.deb")}) {
        SCOPED_TRACE(file.toStdString());
        const QString v = QStringLiteral("1.") + QString::number(++version) + QStringLiteral(".0");
        versionReply(offer(v, files->baseUrl() + file));
        answers->alert(0); // Update now
        answers->alert(0); // OK
        const size_t before = answers->shownAlerts.size();
        Updater::checkAndOffer(nullptr); // no window: no progress, the alerts still come
        ASSERT_TRUE(TestKit::waitFor([&] { return answers->shownAlerts.size() == before + 2; }));
        EXPECT_EQ(answers->shownAlerts.back().title, failure);
        EXPECT_EQ(answers->shownAlerts.back().text,
                  QStringLiteral("Check the internet connection, or download it from hallix.in/ca/cli."));
        EXPECT_FALSE(QFileInfo::exists(Updater::packagePath(v)));
    }
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(progressShown.isEmpty());

    // A package offered over plain http is neither offered nor fetched.
    const TestKit::FakeHttpServer plain;
    versionReply(offer(QStringLiteral("1.9.0"), plain.baseUrl() + QStringLiteral("/velto.deb")));
    const size_t shown = answers->shownAlerts.size();
    checkOnce();
    TestKit::spin(150);
    EXPECT_EQ(answers->shownAlerts.size(), shown);
    // The plain server saw no request: the offer is dropped before any download starts.
    EXPECT_TRUE(plain.requests().isEmpty());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdaterTest, RecognisesADebianPackage)
{
    // The ar header must be followed by the "debian-binary" member. A different member name, a zip
    // start or empty bytes are refused.
    EXPECT_TRUE(Updater::looksLikePackage(kPackage));
    EXPECT_FALSE(Updater::looksLikePackage(QByteArray("!<arch>\nsomething-else  ")));
    EXPECT_FALSE(Updater::looksLikePackage(QByteArray("PK\x03\x04")));
    EXPECT_FALSE(Updater::looksLikePackage(QByteArray()));
    EXPECT_TRUE(Updater::plainVersion(QStringLiteral("10.0.12")));
    // A plain version is digits joined by single dots, with no leading or trailing dot, suffix,
    // path or spaces.
    for (const char *bad : {"", "1.", ".1", "1..2", "1.2-rc1", "1.2/../x", " 1.2"})
        EXPECT_FALSE(Updater::plainVersion(QString::fromLatin1(bad))) << bad;
}

} // namespace
