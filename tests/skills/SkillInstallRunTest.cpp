// skill_install against a loopback stand-in for the code-hosting service:
// reading sources, the three kinds of request, finding skill folders within
// the limits, the CA's dialog, the files written and every answer.
#include "core/Globals.h"
#include "core/OcConfig.h"
#include "platform/Dispatch.h"
#include "platform/Http.h"
#include "skills/SkillCorrections.h"
#include "skills/SkillInstall.h"
#include "support/FakeHttpServer.h"
#include "support/TestKit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSemaphore>
#include <QThread>

using namespace TestKit;

namespace {

// Every answer, dialog and stamped source names the repository this way: the service's host, then
// owner and repo, with no scheme and no trailing slash.
const QString kLabel = QStringLiteral("github.com/acme/skills");

// Each case gives parse a source and an optional path; a want of nullopt means the input is
// refused. The cases show several rules. Host and scheme match in any case and owner/repo keep
// theirs. Doubled slashes and ".git" are dropped. Only lowercase tree or blob segments give a ref.
// A blob link to SKILL.md gives that file's folder. A separate path replaces the link's folder
// after trimming spaces and slashes. Any ".." refuses the input, while "./" is kept as written.
TEST(SkillInstallParse, Sources)
{
    using S = SkillInstall::Source;
    struct Case {
        QString source;
        // The path argument as the caller would pass it. When it is absent, the folder can come
        // only from the link.
        std::optional<QString> path;
        std::optional<S> want;
    };
    const std::vector<Case> cases{
        {"  https://www.github.com/Acme/Skills\n", {}, S{"Acme", "Skills", {}, ""}},
        {"HTTP://github.com/acme/skills/", {}, S{"acme", "skills", {}, ""}},
        {"github.com//acme//skills.git", {}, S{"acme", "skills", {}, ""}},
        {"acme/skills", {}, S{"acme", "skills", {}, ""}},
        {"gitlab.com/acme/skills", {}, std::nullopt},
        {"acme", {}, std::nullopt},
        {"github.com/acme", {}, std::nullopt},
        {"acme/my skills", {}, std::nullopt},
        {"acme/c++", {}, std::nullopt},
        {"acme/..", {}, std::nullopt},
        {"कमल/खत", {}, S{"कमल", "खत", {}, ""}},
        {"github.com/acme/skills/tree/v2/gst/monthly", {}, S{"acme", "skills", "v2", "gst/monthly"}},
        {"github.com/acme/skills/blob/main/gst/monthly/SKILL.md", {}, S{"acme", "skills", "main", "gst/monthly"}},
        {"github.com/acme/skills/blob/main/SKILL.md", {}, S{"acme", "skills", "main", ""}},
        {"github.com/acme/skills/Tree/main/gst", {}, S{"acme", "skills", {}, ""}},
        {"github.com/acme/skills/issues/4", {}, S{"acme", "skills", {}, ""}},
        {"github.com/acme/skills/tree/main", {}, S{"acme", "skills", "main", ""}},
        // A branch with a slash cannot be given in a link: its second part is the folder.
        {"github.com/acme/skills/tree/feature/x", {}, S{"acme", "skills", "feature", "x"}},
        {"github.com/acme/skills/tree/main/gst", QString(" / tds/quarterly/ "), S{"acme", "skills", "main", "tds/quarterly"}},
        {"acme/skills", QString("/ /"), S{"acme", "skills", {}, ""}},
        {"acme/skills", QString("gst/../../x"), std::nullopt},
        {"github.com/acme/skills/tree/main/gst/../x", {}, std::nullopt},
        {"acme/skills", QString("./gst"), S{"acme", "skills", {}, "./gst"}},
    };
    // Presence is compared first so a wrongly refused or wrongly accepted source is reported on
    // its own. Only when both sides hold a Source are the parts compared.
    for (const Case &c : cases) {
        const auto got = SkillInstall::parse(c.source, c.path);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.source.toStdString();
        if (got && c.want) {
            // The failure message prints owner, repo, ref (or "-" when none) and path, so a
            // mismatch shows which part differs.
            EXPECT_TRUE(*got == *c.want) << c.source.toStdString() << " -> " << got->owner.toStdString() << " / "
                                         << got->repo.toStdString() << " @ " << got->ref.value_or("-").toStdString()
                                         << " / " << got->path.toStdString();
        }
    }
}

// stamp writes the front matter in a fixed order: name, description, owner, source, between two
// "---" lines. A value that could break that block is written quoted.
TEST(SkillInstallStamp, DescriptionAndSourceReadBackUnchanged)
{
    // The quotes, the newline and the " # " in this description would each end or corrupt an
    // unquoted value, so it must come back quoted.
    const QString description = "When: the client says \"file it\"\nand # the rest";
    // The ": " inside this source would read as a new key if left bare.
    const QString stamped = SkillInstall::stamp("Steps.", "gst", description, "github.com/o/r@main/a: b");
    const QStringList lines = stamped.split('\n');
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], "---");
    EXPECT_EQ(lines[1], "name: gst");
    // The owner line is always "firm" here, whatever the skill's own text says.
    EXPECT_EQ(lines[3], "owner: firm");
    EXPECT_EQ(lines[5], "---");
    // The quoted values read back as the very texts (the escapes are JSON's).
    auto value = [&](int line, const QString &key) {
        // mid skips the key and its ": ". For "source" that is 6 + 2 = 8 characters, leaving only
        // the quoted value.
        const QString raw = lines[line].mid(key.size() + 2);
        // A bare JSON string is not a valid document, so the value is wrapped in an array and
        // element 0 is read back.
        return QJsonDocument::fromJson(("[" + raw + "]").toUtf8()).array().at(0).toString();
    };
    EXPECT_EQ(value(2, "description"), description);
    // If the source had been written unquoted, the parse would fail and this would compare an
    // empty string.
    EXPECT_EQ(value(4, "source"), "github.com/o/r@main/a: b");
    // A plain source stays plain.
    EXPECT_TRUE(SkillInstall::stamp("x", "n", "d", "github.com/o/r@v1/gst/monthly")
                    .contains("\nsource: github.com/o/r@v1/gst/monthly\n"));
}

// One file of the stand-in repository; a size of -1 leaves "size" out.
struct RepoFile {
    QString path;
    QByteArray bytes;
    // -2 means the listed size is the real byte count and -1 leaves the size out. Any other value
    // is listed even though it differs from the bytes served, which tests how a listed size is
    // trusted.
    qint64 size = -2; // -2: the real size
};

// A SKILL.md with name and description front matter and a body. The tests that check stamping rely
// on its exact layout.
QByteArray skillMd(const QString &name, const QString &description = "Use it for GST.", const QString &body = "Steps.")
{
    return ("---\nname: " + name + "\ndescription: " + description + "\n---\n\n" + body + "\n").toUtf8();
}

// Each test gets its own HTTPS server on a free loopback port, a temporary home whose settings
// point the service's hosts at that server, a config file and scripted dialog answers.
class SkillInstallRun : public ::testing::Test {
protected:
    std::unique_ptr<FakeHttpServer> server;
    std::unique_ptr<TempHome> home;
    std::unique_ptr<DialogAnswers> dialogs;

    void SetUp() override
    {
        // Whole trees and megabytes go over TLS here: at the suite's shortened
        // clock a loaded machine would hit the fetch time-outs.
        Dispatch::timeScale = 1;
        // Called before the server starts, so the HTTPS connections the install makes are
        // accepted.
        FakeHttpServer::trustTestCa();
        server = std::make_unique<FakeHttpServer>(FakeHttpServer::Mode::Https);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server->port());
        // The API and the file downloads both go to the one server. Their request paths keep them
        // apart: "/repos/…" for the API and "/owner/repo/ref/file" for downloads, which
        // downloads() relies on.
        home = std::make_unique<TempHome>(
            QMap<QString, QString>{{"VELTO_GITHUB_API_HOST", host}, {"VELTO_GITHUB_RAW_HOST", host}});
        // A model and a bash permission already sit in the config. The first test checks that they
        // survive and that only permission.skill is added.
        home->write(".velto/hallix/opencode.json", R"({"model": "hallix/pavi-smart", "permission": {"bash": "ask"}})");
        dialogs = std::make_unique<DialogAnswers>();
    }
    void TearDown() override
    {
        // The reverse order of SetUp. The home, and the settings it sets, go before the server
        // they point at.
        dialogs.reset();
        home.reset();
        server.reset();
        // Puts back the suite's shortened clock that the comment in SetUp refers to.
        Dispatch::timeScale = 0.01;
    }

    // The repository acme/skills at `ref` (its default branch "main").
    void serve(const QList<RepoFile> &files, const QString &ref = "main")
    {
        // The repository's default branch. A source with no ref is listed and downloaded at
        // "main".
        server->on("GET", "/repos/acme/skills", FakeReply::json(QJsonObject{{"default_branch", "main"}}));
        // A folder entry is listed among the files, so the install must count only entries of type
        // blob.
        QJsonArray tree{QJsonObject{{"type", "tree"}, {"path", "folders/are/not/files"}}};
        for (const RepoFile &f : files) {
            QJsonObject entry{{"type", "blob"}, {"path", f.path}};
            if (f.size != -1)
                entry.insert("size", f.size == -2 ? f.bytes.size() : f.size);
            tree.append(entry);
            // Each file is served at its percent-encoded path with "/" and the listed
            // sub-delimiters left as they are. For example, "check v2.py" is requested as
            // "check%20v2.py".
            server->on("GET",
                       "/acme/skills/" + ref + "/" + QString::fromLatin1(QUrl::toPercentEncoding(f.path, "/!$&'()*+,;=:@~")),
                       FakeReply::text(f.bytes));
        }
        // The recursive tree for the ref. The install asks for it with the query "recursive=1",
        // which the first test checks.
        server->on("GET", "/repos/acme/skills/git/trees/" + ref, FakeReply::json(QJsonObject{{"tree", tree}}));
    }

    // Runs the tool and waits up to 20 s for its answer. The checks in the callback require it to
    // run on the main thread and only once. If no answer comes, an error pair is returned so the
    // test's own expectations fail with a readable value.
    std::pair<QString, bool> install(const QJsonObject &args)
    {
        std::optional<std::pair<QString, bool>> got;
        SkillInstall::call("skill_install", args, [&](const QString &text, bool isError) {
            EXPECT_TRUE(QThread::currentThread() == QCoreApplication::instance()->thread());
            EXPECT_FALSE(got.has_value()) << "answered twice";
            got = {text, isError};
        });
        EXPECT_TRUE(waitFor([&] { return got.has_value(); }, 20000));
        return got.value_or(std::pair<QString, bool>{"(no answer)", true});
    }
    std::pair<QString, bool> install(const QString &source) { return install(QJsonObject{{"source", source}}); }

    static QString skillFile(const QString &name, const QString &file = "SKILL.md")
    {
        return OC_DIR + "/skills/" + name + "/" + file;
    }
    static QString text(const QString &path) { return QString::fromUtf8(readFile(path)); }
    static QJsonObject config() { return OcConfig::read().value_or(QJsonObject()); }
    // Counts only file downloads: every request whose path does not start with "/repos/". The
    // refusal tests use it to show nothing was fetched.
    int downloads() const
    {
        int n = 0;
        for (const RecordedRequest &r : server->requests())
            n += !r.path.startsWith("/repos/");
        return n;
    }
};

TEST_F(SkillInstallRun, InstallsAfterTheCAApproves)
{
    // The README lies outside any folder with a SKILL.md, so it belongs to no skill and is never
    // downloaded. The script's name has a space to test encoding.
    serve({{"gst-monthly/SKILL.md", skillMd("GST Monthly Return", "Use it for GSTR-3B.")},
           {"gst-monthly/scripts/check v2.py", "print(1)\n"},
           {"README.md", "not part of a skill"}});
    dialogs->confirm(true);
    const auto [answer, isError] = install(QJsonObject{{"source", "https://github.com/acme/skills"}});
    EXPECT_FALSE(isError);
    // The skill is named from its front matter ("GST Monthly Return" becomes gst-monthly-return),
    // not from its folder gst-monthly.
    EXPECT_EQ(answer, "Installed gst-monthly-return from " + kLabel +
                          ". It works from the next session — start a new one to use it. It shows in Skills & Agents "
                          "as the firm's own.");

    // The three kinds of request, with the service's headers and no credentials.
    const QList<RecordedRequest> requests = server->requests();
    // Exactly four requests: the repository, its tree and the two files of the skill.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].path, "/repos/acme/skills");
    EXPECT_EQ(requests[1].path, "/repos/acme/skills/git/trees/main");
    EXPECT_EQ(requests[1].query, "recursive=1");
    QStringList files{requests[2].path, requests[3].path};
    // The two downloads may arrive in either order, so they are sorted before comparing.
    files.sort();
    EXPECT_EQ(files, (QStringList{"/acme/skills/main/gst-monthly/SKILL.md", "/acme/skills/main/gst-monthly/scripts/check%20v2.py"}));
    for (const RecordedRequest &r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header("user-agent"), "Velto");
        EXPECT_EQ(r.header("accept"), "application/vnd.github+json");
        // Every request is a plain GET with the service's JSON media type and no authorization
        // header.
        EXPECT_TRUE(r.header("authorization").isEmpty());
    }

    // The dialog: what the skill tells Velto, before anything is written.
    ASSERT_EQ(dialogs->shownConfirms.size(), 1u);
    // Only one confirm is shown, and it comes before any file is written.
    const Dialogs::Confirm &c = dialogs->shownConfirms[0];
    EXPECT_EQ(c.title, "Install the skill gst-monthly-return from " + kLabel + "?");
    EXPECT_EQ(c.text, "Read what it tells Velto to do. It runs in client work from the next session.");
    EXPECT_EQ(c.approve, "Install");
    EXPECT_EQ(c.cancel, "Cancel");
    // The detail holds a warning, then for each skill a line with its name and file count, its
    // description, and the whole SKILL.md exactly as downloaded.
    EXPECT_EQ(c.detail, "From " + kLabel +
                            " at main. Velto will follow these instructions in client work, so install only from a "
                            "source you trust. Scripts inside are copied but Velto cannot run them.\n"
                            "\n━━ gst-monthly-return (2 files)\nUse it for GSTR-3B.\n\n" +
                            QString::fromUtf8(skillMd("GST Monthly Return", "Use it for GSTR-3B.")) + "\n");

    // The installed file puts owner and source first, then the skill's own keys. The source is the
    // label, "@" and the ref, then the folder.
    EXPECT_EQ(text(skillFile("gst-monthly-return")),
              "---\nowner: firm\nsource: " + kLabel + "@main/gst-monthly\nname: GST Monthly Return\n"
              "description: Use it for GSTR-3B.\n---\n\nSteps.\n");
    EXPECT_EQ(readFile(skillFile("gst-monthly-return", "scripts/check v2.py")), "print(1)\n");
    // Only the skill's two files and their folders are written; nothing else appears under skills.
    EXPECT_EQ(TestKit::entriesUnder(OC_DIR + "/skills"),
              (QStringList{"gst-monthly-return", "gst-monthly-return/SKILL.md", "gst-monthly-return/scripts",
                           "gst-monthly-return/scripts/check v2.py"}));

    // The engine may use it without asking; nothing else in the file changed.
    EXPECT_EQ(config(), QJsonObject::fromVariantMap(
                            {{"model", "hallix/pavi-smart"},
                             {"permission", QVariantMap{{"bash", "ask"},
                                                        {"skill", QVariantMap{{"gst-monthly-return", "allow"}}}}}}));
    // The file on disk matches serialise of what is read back, so it was written in that same
    // form.
    EXPECT_EQ(readFile(OC_JSON), OcConfig::serialise(config()));
}

// The CA's approval lives as long as its call: nobody answering for ten
// minutes, or the caller going while the CA reads the skill, installs nothing.
TEST_F(SkillInstallRun, AQuestionNobodyAnswersInstallsNothing)
{
    const QByteArray skill = skillMd("GST Monthly Return", "Use it for GSTR-3B.");
    serve({{"gst-monthly/SKILL.md", skill}});
    // The skill's file is answered once the test lets it: the time scale is
    // shrunk only after every fetch has its own time-out running.
    struct Gate {
        // Set on the server's thread when the file is requested, and read on the test's thread,
        // hence atomic.
        std::atomic<bool> asked{false};
        QSemaphore answer;
    };
    auto gate = std::make_shared<Gate>();
    // The handler holds the download for up to 20 s, until the test releases it. That keeps the
    // install waiting mid-fetch.
    server->on("GET", "/acme/skills/main/gst-monthly/SKILL.md", [gate, skill](const RecordedRequest &) {
        gate->asked = true;
        gate->answer.tryAcquire(1, 20000);
        return FakeReply::text(skill);
    });
    // The first round leaves the question open until the ten minutes run out. The second ends the
    // caller's life as soon as the question is shown.
    for (const bool callerGoes : {false, true}) {
        SCOPED_TRACE(callerGoes ? "the caller goes" : "nobody answers");
        gate->asked = false;
        // Done is tied to this life. Ending it stands for the caller going away.
        auto life = std::make_shared<CallLife>();
        // The callback runs when the question appears. The object records what was shown and how
        // many times it was closed.
        QuestionsLeftOpen ca([&] {
            if (callerGoes)
                life->end();
        });
        std::optional<std::pair<QString, bool>> got;
        SkillInstall::call("skill_install", {{"source", "acme/skills"}},
                           Tool::Done([&got](const QString &text, bool isError) { got = {text, isError}; }, life));
        // Wait until the download is held, so every fetch has its time-out running before the
        // clock changes.
        ASSERT_TRUE(waitFor([&] { return gate->asked.load(); }));
        // At 0.0005 the ten-minute wait for the CA lasts 600 s × 0.0005 = 0.3 s.
        if (!callerGoes)
            Dispatch::timeScale = 0.0005;
        gate->answer.release();
        ASSERT_TRUE(waitFor([&] { return got.has_value(); }));
        // Restored before the checks, so a failing check cannot leave the fast clock for the next
        // round.
        Dispatch::timeScale = 1;
        EXPECT_EQ(got->first, callerGoes ? "The agent stopped waiting; nothing was done."
                                         : "The CA did not answer within 10 minutes. Nothing was installed.");
        EXPECT_TRUE(got->second);
        // In both rounds the question is shown once and then closed once, even though nobody
        // answered it.
        EXPECT_EQ(ca.shown.size(), 1);
        EXPECT_EQ(ca.closed, 1);
    }
    // Neither round wrote the skill.
    EXPECT_FALSE(QFileInfo::exists(skillFile("gst-monthly-return")));
}

TEST_F(SkillInstallRun, RootSkillWithRefAndPlainSkillFile)
{
    // A root "SKILL.md" makes the whole repository one skill, even with skill
    // folders inside; without front matter it gets a whole block.
    serve({{"SKILL.md", "Just steps."}, {"inner/SKILL.md", skillMd("inner")}}, "v1.2");
    // A root SKILL.md makes the whole repository one skill, named "skills" after the repository.
    // The inner folder is copied as one of its files.
    dialogs->confirm(true);
    const auto [answer, isError] = install("github.com/acme/skills/tree/v1.2");
    EXPECT_FALSE(isError) << answer.toStdString();
    // The tree is listed at the ref given in the link (v1.2), not at the default branch.
    EXPECT_EQ(server->requestsTo("/repos/acme/skills/git/trees/v1.2").size(), 1);
    EXPECT_EQ(dialogs->shownConfirms.at(0).title, "Install the skill skills from " + kLabel + "?");
    // A file with no front matter gets a whole block: name, an empty quoted description, owner and
    // source. The source ends at the ref because the folder is the root. The body keeps its lack
    // of a final newline.
    EXPECT_EQ(text(skillFile("skills")), "---\nname: skills\ndescription: \"\"\nowner: firm\nsource: " + kLabel +
                                             "@v1.2\n---\n\nJust steps.");
    // Only the skill's own SKILL.md is stamped. The inner one is copied unchanged.
    EXPECT_EQ(text(skillFile("skills", "inner/SKILL.md")), QString::fromUtf8(skillMd("inner")));
}

TEST_F(SkillInstallRun, FindsOutermostFoldersUnderThePath)
{
    QList<RepoFile> files;
    for (const char *dir : {"pack/b", "pack/a", "pack/a/deeper", "other/c"})
        files.append({QString(dir) + "/SKILL.md", skillMd(QString(dir).replace('/', '-'))});
    serve(files);
    dialogs->confirm(true);
    // The path "/pack/" is trimmed to "pack". Only folders under it count, so other/c is left out.
    const auto [answer, isError] = install(QJsonObject{{"source", "acme/skills"}, {"path", "/pack/"}});
    EXPECT_FALSE(isError) << answer.toStdString();
    EXPECT_EQ(dialogs->shownConfirms.at(0).title, "Install 2 skills from " + kLabel + "?");
    // pack/a/deeper is inside pack/a, so it counts as one of pack-a's two files rather than a
    // skill of its own.
    EXPECT_TRUE(dialogs->shownConfirms.at(0).detail.contains("\n━━ pack-a (2 files)\n"));
    EXPECT_TRUE(QFile::exists(skillFile("pack-a", "deeper/SKILL.md")));
    EXPECT_TRUE(QFile::exists(skillFile("pack-b")));
    EXPECT_FALSE(QFileInfo::exists(skillFile("other-c")));
    // pack/b came first in the tree, yet the answer lists pack-a first.
    EXPECT_TRUE(answer.startsWith("Installed pack-a, pack-b from "));

    // A link to a skill's SKILL.md installs that folder.
    server->clearRequests();
    // A new approval is needed, because each install shows its own dialog.
    dialogs->confirm(true);
    // A blob link to other/c/SKILL.md installs the folder other/c.
    EXPECT_FALSE(install("github.com/acme/skills/blob/main/other/c/SKILL.md").second);
    EXPECT_TRUE(QFile::exists(skillFile("other-c")));

    // A path with no SKILL.md under it is an error that names the label and the path.
    EXPECT_EQ(install(QJsonObject{{"source", "acme/skills"}, {"path", "nowhere"}}),
              (std::pair<QString, bool>{"There is no SKILL.md in " + kLabel +
                                            "/nowhere. A skill is a folder with a SKILL.md in it.",
                                        true}));
}

TEST_F(SkillInstallRun, NestedFoldersTable)
{
    // Only a parent folder hides a skill folder; a name that merely starts
    // the same ("aa" and "aab") does not.
    QList<RepoFile> files;
    // Eight folders give five outer skills. aa holds aa/b, x/y holds x/y/z and p/q/r holds
    // p/q/r/s/t, while aab and x/yz stand apart. So only a whole parent folder hides a skill, not
    // a shared prefix.
    for (const char *dir : {"aa", "aa/b", "aab", "x/y", "x/y/z", "x/yz", "p/q/r", "p/q/r/s/t"})
        files.append({QString(dir) + "/SKILL.md", skillMd(QString(dir).replace('/', '-'))});
    serve(files);
    // Declined, so only the dialog's text is checked.
    dialogs->confirm(false);
    install("acme/skills");
    ASSERT_EQ(dialogs->shownConfirms.size(), 1u);
    EXPECT_EQ(dialogs->shownConfirms[0].title, "Install 5 skills from " + kLabel + "?");
    const QString detail = dialogs->shownConfirms[0].detail;
    for (const char *outer : {"aa (2 files)", "aab (1 file)", "x-y (2 files)", "x-yz (1 file)", "p-q-r (2 files)"})
        EXPECT_TRUE(detail.contains(QString("\n━━ ") + outer + "\n")) << outer;
}

TEST_F(SkillInstallRun, AVeryLargeTreeIsSortedQuickly)
{
    // 20,000 skill folders, half of them inside the others: the outermost are
    // found without comparing every folder with every other.
    QJsonArray tree;
    for (int i = 0; i < 10000; ++i) {
        // Five-digit zero-padded names, such as d00042, so the names sort in numeric order.
        const QString dir = QString("d%1").arg(i, 5, 10, QChar('0'));
        tree.append(QJsonObject{{"type", "blob"}, {"path", dir + "/SKILL.md"}, {"size", 10}});
        // Each folder also has a skill folder "in" inside it, which is hidden by its parent.
        tree.append(QJsonObject{{"type", "blob"}, {"path", dir + "/in/SKILL.md"}, {"size", 10}});
    }
    server->on("GET", "/repos/acme/skills", FakeReply::json(QJsonObject{{"default_branch", "main"}}));
    server->on("GET", "/repos/acme/skills/git/trees/main", FakeReply::json(QJsonObject{{"tree", tree}}));
    // The refusal counts only the 10000 outer folders. It names the first five as examples of a
    // `path`.
    EXPECT_EQ(install("acme/skills"),
              (std::pair<QString, bool>{"That repository holds 10000 skills. Say which folder to install with "
                                        "`path`, e.g. d00000, d00001, d00002, d00003, d00004.",
                                        true}));
    // The count is refused from the tree alone, before any file is fetched.
    EXPECT_EQ(downloads(), 0);
}

TEST_F(SkillInstallRun, TenSkillsAtMost)
{
    QList<RepoFile> files;
    // Eleven folders, listed from s10 down to s00. The examples in the answer still start at s00,
    // so they are sorted.
    for (int i = 10; i >= 0; --i)
        files.append({QString("s%1/SKILL.md").arg(i, 2, 10, QChar('0')), skillMd(QString("skill-%1").arg(i))});
    serve(files);
    EXPECT_EQ(install("acme/skills"),
              (std::pair<QString, bool>{"That repository holds 11 skills. Say which folder to install with `path`, "
                                        "e.g. s00, s01, s02, s03, s04.",
                                        true}));
    // Eleven skills are refused before any download.
    EXPECT_EQ(downloads(), 0);

    // s10 was appended first, so removing the first entry leaves exactly ten.
    files.removeFirst(); // s10
    // A new server starts with no earlier routes or requests. refill points both hosts at its
    // port.
    server = std::make_unique<FakeHttpServer>(FakeHttpServer::Mode::Https);
    home->refill({{"VELTO_GITHUB_API_HOST", QString("127.0.0.1:%1").arg(server->port())},
                  {"VELTO_GITHUB_RAW_HOST", QString("127.0.0.1:%1").arg(server->port())}});
    serve(files);
    dialogs->confirm(true);
    const auto [answer, isError] = install("acme/skills");
    EXPECT_FALSE(isError) << answer.toStdString();
    // Ten skills are allowed and shown in one dialog.
    EXPECT_EQ(dialogs->shownConfirms.at(0).title, "Install 10 skills from " + kLabel + "?");
}

TEST_F(SkillInstallRun, FileCountAndSizeLimitsSkipAFolder)
{
    // big lists a file of 256001 bytes, one over the 256 KB bound of 256000. edge's file is
    // exactly at the bound. nosize lists no sizes at all.
    QList<RepoFile> files{{"big/SKILL.md", skillMd("big")},
                          {"many/SKILL.md", skillMd("many")},
                          {"edge/SKILL.md", skillMd("edge")},
                          {"edge/data.bin", QByteArray(256000, 'x')},
                          {"nosize/SKILL.md", skillMd("nosize"), -1},
                          {"nosize/data.bin", QByteArray(300000, 'y'), -1},
                          {"big/data.bin", QByteArray(10, 'z'), 256001}};
    // 80 more files beside SKILL.md make 81, one over the limit.
    for (int i = 0; i < 80; ++i)
        files.append({QString("many/f%1.txt").arg(i), "x"});
    serve(files);
    dialogs->confirm(true);
    const auto [answer, isError] = install("acme/skills");
    EXPECT_FALSE(isError);
    // Folders that break a limit are skipped with a reason, and the rest are installed. The
    // skipped reasons follow the installed names.
    EXPECT_EQ(answer, "Installed edge, nosize from " + kLabel +
                          ". It works from the next session — start a new one to use it. It shows in Skills & Agents "
                          "as the firm's own. Skipped: big: a file is larger than 256 KB; many: 81 files, more "
                          "than 80.");
    // A file of exactly 256000 bytes is within the bound.
    EXPECT_EQ(readFile(skillFile("edge", "data.bin")).size(), 256000);
    // With no size listed, nosize is not skipped, and its 300000-byte file is installed whole.
    EXPECT_EQ(readFile(skillFile("nosize", "data.bin")).size(), 300000);
    // big is skipped from the listing alone, so none of its files is fetched.
    EXPECT_TRUE(server->requestsTo("/acme/skills/main/big/data.bin").isEmpty());
    // A folder skipped for a file's size fetches none of its files.
    EXPECT_TRUE(server->requestsTo("/acme/skills/main/big/SKILL.md").isEmpty());
    // The same holds for a folder skipped for its file count.
    EXPECT_TRUE(server->requestsTo("/acme/skills/main/many/f0.txt").isEmpty());

    // The root's folder is named "(root)".
    QList<RepoFile> root{{"SKILL.md", skillMd("root")}};
    // A root SKILL.md with 80 other files: 81 in all.
    for (int i = 0; i < 80; ++i)
        root.append({QString("f%1").arg(i), "x"});
    // Each ref gets its own routes on the same server, so earlier listings stay apart.
    serve(root, "wide");
    // When every folder is skipped, the answer is an error that joins the reasons. The root folder
    // is called "(root)".
    EXPECT_EQ(install("github.com/acme/skills/tree/wide"),
              (std::pair<QString, bool>{"Nothing to install from " + kLabel + ". (root): 81 files, more than 80", true}));

    // A folder of exactly 80 files is installed.
    root.removeLast();
    // With the last file removed, the root holds exactly 80 files.
    serve(root, "eighty");
    dialogs->confirm(true);
    EXPECT_FALSE(install("github.com/acme/skills/tree/eighty").second);
    // SKILL.md and the 79 other files make 80 written files.
    EXPECT_EQ(QDir(OC_DIR + "/skills/root").entryList(QDir::Files).size(), 80);
}

TEST_F(SkillInstallRun, ThreeMegabytesInAll)
{
    const QString tooMuch = "The skills add up to more than 3 MB. Pick one folder with `path`.";
    // The blob is sized so that the folder comes to exactly 3,000,000 bytes, which is still
    // allowed.
    serve({{"a/SKILL.md", skillMd("alpha")}, {"a/blob", QByteArray(3000000 - int(skillMd("alpha").size()), 'a'), -1}},
          "exact");
    dialogs->confirm(true);
    EXPECT_FALSE(install("github.com/acme/skills/tree/exact").second);

    // One byte more, in a folder that would be skipped later for its name.
    serve({{"a/SKILL.md", skillMd("!")}, {"a/blob", QByteArray(3000001 - int(skillMd("!").size()), 'a'), -1}}, "over");
    // The total is refused before the name is judged, so the answer is the size refusal.
    EXPECT_EQ(install("github.com/acme/skills/tree/over"), (std::pair<QString, bool>{tooMuch, true}));
    // The over-sized run shows no dialog; the one dialog is the exact run's.
    EXPECT_EQ(dialogs->shownConfirms.size(), 1u);
}

TEST_F(SkillInstallRun, ServiceFailures)
{
    const QString notFound =
        kLabel + " was not found. Check the name — private repositories cannot be installed from here.";
    struct Case {
        const char *what;
        FakeReply repo;
        QString answer;
    };
    const std::vector<Case> cases{
        {"rate limit", FakeReply::json(QJsonObject{{"message", "rate"}}, 403),
         "GitHub is limiting requests from this network right now. Try again in a few minutes."},
        {"missing", FakeReply::json(QJsonObject{{"message", "Not Found"}}, 404), notFound},
        {"server error", FakeReply::text("oops", 500), notFound},
        {"not an object", FakeReply::text("[1, 2]"), notFound},
    };
    for (const Case &c : cases) {
        server->on("GET", "/repos/acme/skills", c.repo);
        EXPECT_EQ(install("acme/skills"), (std::pair<QString, bool>{c.answer, true})) << c.what;
    }
    // A connection that fails is not a missing repository.
    FakeReply gone;
    // The server drops the connection before a whole answer is sent.
    gone.drop = true;
    server->on("GET", "/repos/acme/skills", gone);
    auto unreached = install("acme/skills");
    EXPECT_TRUE(unreached.second);
    // A failed connection gets its own message, naming the host, not the not-found one.
    EXPECT_TRUE(unreached.first.startsWith("The connection to 127.0.0.1 failed before its whole answer arrived: "))
        << unreached.first.toStdString();
    EXPECT_TRUE(unreached.first.endsWith(". Check this computer's connection and try again."));
    // A server made and destroyed at once leaves a port with nobody listening on it.
    quint16 closed = 0;
    {
        FakeHttpServer nobody;
        closed = nobody.port();
    }
    // Only the API host is pointed at the closed port, and it is restored straight after the call.
    const QByteArray apiHost = qgetenv("VELTO_GITHUB_API_HOST");
    qputenv("VELTO_GITHUB_API_HOST", "127.0.0.1:" + QByteArray::number(closed));
    unreached = install("acme/skills");
    qputenv("VELTO_GITHUB_API_HOST", apiHost);
    EXPECT_TRUE(unreached.first.startsWith("Could not reach 127.0.0.1: ")) << unreached.first.toStdString();

    // The tree.
    server->on("GET", "/repos/acme/skills", FakeReply::json(QJsonObject{{"default_branch", "trunk"}}));
    // The default branch is now trunk, so the tree is read at trunk.
    const QString unreadable = "Could not read the files of " + kLabel + " at trunk.";
    // A 404, a tree that is not an array and an array holding a non-object all give the same
    // unreadable answer.
    for (const FakeReply &tree : {FakeReply::json(QJsonObject{{"message", "x"}}, 404),
                                  FakeReply::json(QJsonObject{{"tree", "none"}}),
                                  FakeReply::json(QJsonObject{{"tree", QJsonArray{1}}})}) {
        server->on("GET", "/repos/acme/skills/git/trees/trunk", tree);
        EXPECT_EQ(install("acme/skills"), (std::pair<QString, bool>{unreadable, true}));
    }

    // A download.
    serve({{"a/SKILL.md", skillMd("alpha")}, {"a/z.txt", "z"}});
    // One failed download stops the whole install and names the file and the status.
    server->on("GET", "/acme/skills/main/a/z.txt", FakeReply::text("gone", 404));
    EXPECT_EQ(install("acme/skills"),
              (std::pair<QString, bool>{"Could not download a/z.txt from GitHub (HTTP 404). Nothing was installed.", true}));

    // A file longer than the repository listed is stopped at the file bound.
    serve({{"a/SKILL.md", skillMd("alpha")}, {"a/big.txt", QByteArray(600000, 'b'), 10}});
    // The bound is kept while downloading. A file served far longer than its listed size is cut
    // off at 256 KB, and the install fails.
    EXPECT_EQ(install("acme/skills"),
              (std::pair<QString, bool>{"a/big.txt is larger than 256 KB, though GitHub listed it as 10 bytes; the "
                                        "download stopped there. Nothing was installed.",
                                        true}));

    // A host other than GitHub is refused before any request is made.
    EXPECT_EQ(install(QJsonObject{{"source", "gitlab.com/acme/skills"}}),
              (std::pair<QString, bool>{"Give a GitHub repository: github.com/owner/repo, a github.com/…/tree/<branch>/"
                                        "<folder> link, or owner/repo. Only GitHub is supported.",
                                        true}));
    // A source that is not a string is also an error.
    EXPECT_TRUE(install(QJsonObject{{"source", 5}}).second);
    // None of these runs reached the dialog, and the skills folder was never made.
    EXPECT_TRUE(dialogs->shownConfirms.empty());
    EXPECT_FALSE(QFileInfo::exists(OC_DIR + "/skills"));
}

TEST_F(SkillInstallRun, DecliningWritesNothing)
{
    serve({{"a/SKILL.md", skillMd("alpha")}});
    dialogs->confirm(false);
    EXPECT_EQ(install("acme/skills"),
              (std::pair<QString, bool>{"The CA did not approve it. Nothing was installed.", false}));
    EXPECT_FALSE(QFileInfo::exists(OC_DIR + "/skills"));
    EXPECT_FALSE(config().contains("skill"));
    EXPECT_FALSE(config()["permission"].toObject().contains("skill"));
}

TEST_F(SkillInstallRun, NamesThatAreTakenOrRepeated)
{
    // The maker's skills, a folder without the firm's mark (with or without a
    // SKILL.md, or a plain file) are never replaced.
    home->write(".velto/harness.json", R"(["skill/maker-one", "agent/alpha"])");
    // The harness lists skill/maker-one. synced has a SKILL.md without the firm's owner line, bare
    // has no SKILL.md, and plain is a file.
    home->write(".velto/hallix/skills/synced/SKILL.md", "---\nname: synced\n---\n");
    home->write(".velto/hallix/skills/bare/notes.txt", "kept");
    home->write(".velto/hallix/skills/plain", "a file");
    // Each served folder collides with one of those names. The last one's name, "x", is reported
    // as unusable.
    serve({{"a/SKILL.md", skillMd("Maker One")},
           {"b/SKILL.md", skillMd("synced")},
           {"c/SKILL.md", skillMd("bare")},
           {"d/SKILL.md", skillMd("plain")},
           {"e/SKILL.md", skillMd("x")}});
    EXPECT_EQ(install("acme/skills"),
              (std::pair<QString, bool>{"Nothing to install from " + kLabel +
                                            ". maker-one: a Hallix skill already has that name; synced: a Hallix "
                                            "skill already has that name; bare: a Hallix skill already has that name; "
                                            "plain: a Hallix skill already has that name; e: no usable name",
                                        true}));
    // The folders already there are left exactly as they were.
    EXPECT_EQ(text(OC_DIR + "/skills/synced/SKILL.md"), "---\nname: synced\n---\n");
    EXPECT_EQ(text(OC_DIR + "/skills/bare/notes.txt"), "kept");

    // Two folders whose names reduce to one skill install once.
    serve({{"x/SKILL.md", skillMd("Tax Audit")}, {"y/SKILL.md", skillMd("tax audit!")}}, "twice");
    // "Tax Audit" and "tax audit!" both reduce to tax-audit. The first folder, x, is installed and
    // y is skipped.
    dialogs->confirm(true);
    const auto [answer, isError] = install("github.com/acme/skills/tree/twice");
    EXPECT_FALSE(isError);
    EXPECT_TRUE(answer.startsWith("Installed tax-audit from ")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith(" Skipped: y: the same skill name as x.")) << answer.toStdString();
    // The source records the folder that won.
    EXPECT_TRUE(text(skillFile("tax-audit")).contains("source: " + kLabel + "@twice/x\n"));
}

TEST_F(SkillInstallRun, ReinstallKeepsTheCorrections)
{
    // An earlier install of gst by the firm, with an extra file and a LOCAL.md of corrections.
    home->write(".velto/hallix/skills/gst/SKILL.md", "---\nowner: firm\nname: gst\n---\nOld steps.\n");
    home->write(".velto/hallix/skills/gst/old-only.txt", "old");
    home->write(".velto/hallix/skills/gst/LOCAL.md", "- **2026-01-02** — Use the new portal.");
    serve({{"gst/SKILL.md", skillMd("gst", "Use it.", "New steps.")}, {"gst/new.txt", "new"}});
    dialogs->confirm(true);
    EXPECT_FALSE(install("acme/skills").second);
    // The folder is replaced: old-only.txt is gone, new.txt is added, and LOCAL.md stays.
    EXPECT_EQ(TestKit::entriesUnder(OC_DIR + "/skills"),
              (QStringList{"gst", "gst/LOCAL.md", "gst/SKILL.md", "gst/new.txt"}));
    EXPECT_EQ(text(skillFile("gst", "LOCAL.md")), "- **2026-01-02** — Use the new portal.");
    // The corrections are appended to the new SKILL.md under SkillCorrections::heading, after the
    // new body.
    EXPECT_EQ(text(skillFile("gst")), "---\nowner: firm\nsource: " + kLabel +
                                          "@main/gst\nname: gst\ndescription: Use it.\n---\n\nNew steps.\n\n" +
                                          SkillCorrections::heading + "\n\n- **2026-01-02** — Use the new portal.\n");
}

TEST_F(SkillInstallRun, AFailedWriteLeavesTheEarlierVersion)
{
    // The existing skill and its corrections must survive the failed write.
    home->write(".velto/hallix/skills/gst/SKILL.md", "---\nowner: firm\n---\nOld steps.\n");
    home->write(".velto/hallix/skills/gst/LOCAL.md", "- **2026-01-02** — Keep this.");
    // "a" is both a file and a folder: the second write cannot be made.
    serve({{"gst/SKILL.md", skillMd("gst")}, {"gst/a", "file"}, {"gst/a/b", "inside"}});
    // gst/a is a file and also the parent of gst/a/b, so the second file cannot be written.
    dialogs->confirm(true);
    const auto [answer, isError] = install("acme/skills");
    EXPECT_TRUE(isError);
    EXPECT_TRUE(answer.startsWith("Could not write gst: ")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith(".")) << answer.toStdString();
    // The earlier folder is still there unchanged, and no permission is added.
    EXPECT_EQ(TestKit::entriesUnder(OC_DIR + "/skills"), (QStringList{"gst", "gst/LOCAL.md", "gst/SKILL.md"}));
    EXPECT_EQ(text(skillFile("gst")), "---\nowner: firm\n---\nOld steps.\n");
    EXPECT_FALSE(config()["permission"].toObject().contains("skill"));
}

TEST_F(SkillInstallRun, AFailedWriteNamesAndAllowsTheSkillsBeforeIt)
{
    // "alpha" is written; "beta" cannot be ("x" is both a file and a folder).
    serve({{"a/SKILL.md", skillMd("alpha")}, {"b/SKILL.md", skillMd("beta")}, {"b/x", "file"}, {"b/x/y", "inside"}});
    // The skills are written in order. alpha is complete before beta fails.
    dialogs->confirm(true);
    const auto [answer, isError] = install("acme/skills");
    EXPECT_TRUE(isError);
    EXPECT_TRUE(answer.startsWith("Could not write beta: ")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith(". Installed before it: alpha.")) << answer.toStdString();
    EXPECT_TRUE(QFile::exists(skillFile("alpha")));
    // The answer names alpha, and only alpha is allowed.
    EXPECT_EQ(config()["permission"].toObject()["skill"].toObject(), (QJsonObject{{"alpha", "allow"}}));
}

TEST_F(SkillInstallRun, RepositoryPathsStayInsideTheSkill)
{
    // "s/../../escape.md" would leave the skill's folder. "s/ok/../kept.md" resolves to s/kept.md,
    // which stays inside it.
    serve({{"s/SKILL.md", skillMd("safe")}, {"s/../../escape.md", "out"}, {"s/ok/../kept.md", "in"}});
    // Any request with no route is answered, so a file can only be left out by the install itself,
    // not by a missing route.
    server->setFallback([](const RecordedRequest &) { return FakeReply::text("anything"); });
    dialogs->confirm(true);
    EXPECT_FALSE(install("acme/skills").second);
    // The escaping file is not written anywhere; kept.md is written at its resolved place.
    EXPECT_EQ(TestKit::entriesUnder(OC_DIR + "/skills"), (QStringList{"safe", "safe/SKILL.md", "safe/kept.md"}));
    EXPECT_FALSE(QFileInfo::exists(OC_DIR + "/escape.md"));
}

TEST_F(SkillInstallRun, LongInstructionsAreCutInTheDialog)
{
    // 1500 characters of body, longer than the dialog shows.
    const QString body = QString(1500, QChar('x'));
    const QByteArray file = ("---\nname: long\n---\n" + body).toUtf8();
    serve({{"l/SKILL.md", file}});
    dialogs->confirm(false);
    install("acme/skills");
    const QString detail = dialogs->shownConfirms.at(0).detail;
    // The detail shows the first 1400 characters of the whole file, front matter included, then
    // "…". The empty description leaves a blank line after the header.
    EXPECT_TRUE(detail.endsWith("\n━━ long (1 file)\n\n\n" + QString::fromUtf8(file).left(1400) + "\n…\n"));
}

TEST_F(SkillInstallRun, AFetchWithoutAnswerGivesUp)
{
    // The shortened clock makes the fetch's time-out short.
    Dispatch::timeScale = 0.01;
    FakeReply hang;
    hang.hang = true;
    server->on("GET", "/slow", hang);
    std::optional<SkillInstall::Fetched> got;
    // fetch blocks, and on the main thread it sends nothing, so it runs on a worker thread.
    QThread *worker = QThread::create([&] {
        got = SkillInstall::fetch(QUrl(server->baseUrl() + "/slow"), 0);
    });
    worker->start();
    EXPECT_TRUE(waitFor([&] { return worker->isFinished(); }, 10000));
    delete worker;
    ASSERT_TRUE(got.has_value());
    // A fetch that timed out has no body and status 0, and gives a sentence saying why.
    EXPECT_FALSE(got->body.has_value());
    EXPECT_EQ(got->status, 0);
    EXPECT_TRUE(got->unreached.has_value());
    // Never on the main thread.
    EXPECT_EQ(SkillInstall::fetch(QUrl(server->baseUrl() + "/repos/x"), 0).status, 0);
    EXPECT_TRUE(server->requestsTo("/repos/x").isEmpty());

    // A transport that never answers at all: the back-stop says so in the
    // one sentence every request without an answer gets.
    const auto savedSend = Http::Hooks::send;
    // A send that never calls Done, so only fetch's own back-stop can end the wait.
    Http::Hooks::send = [](const Http::Request &, Http::Done) {};
    got.reset();
    const QUrl url(server->baseUrl() + "/never");
    worker = QThread::create([&] { got = SkillInstall::fetch(url, 0); });
    worker->start();
    EXPECT_TRUE(waitFor([&] { return worker->isFinished(); }, 10000));
    delete worker;
    Http::Hooks::send = savedSend;
    ASSERT_TRUE(got.has_value() && got->unreached.has_value());
    Http::Response late;
    late.failure = Http::Failure::TimedOut;
    // The expected text is built from the timed-out failure for this url at 40 s. The next check
    // spells it out.
    late.error = Http::timedOutText(url, 40);
    EXPECT_EQ(*got->unreached,
              Http::failureText(url.host(), late) + " Check this computer's connection and try again.");
    // The sentence names 40 s even though the clock here runs at 0.01.
    EXPECT_EQ(*got->unreached, "127.0.0.1:" + QString::number(server->port()) +
                                   " did not finish answering in time (40 s). Check this computer's connection and "
                                   "try again.");
}

} // namespace
