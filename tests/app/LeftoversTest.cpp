// What a program killed mid-write leaves behind, put right at the next start.
#include "app/Leftovers.h"
#include "core/Globals.h"
#include "platform/Files.h"
#include "support/TestKit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

using namespace TestKit;

namespace {

void age(const QString &path, int seconds)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds), QFileDevice::FileModificationTime));
}

TEST(Leftovers, TheAtomicWritersTempFilesAreKnownByName)
{
    const std::pair<const char *, bool> names[] = {
        {".opencode.json.tmp-3k9x0a1b2c", true}, {".seat.env.tmp-1", true},     {"opencode.json.tmp-3k9", false},
        {".opencode.json.tmp-", false},          {".notes.tmp-UPPER", false},   {".x.tmp-abc.bak", false},
        {".tmp-abc", false},                     {"report.tmp-abc", false},     {".a.tmp-0123456789abcd", false},
    };
    for (const auto &[name, temp] : names)
        EXPECT_EQ(Files::isAtomicTemp(name), temp) << name;
}

// A kill between the temp file and its rename left an old MCP token behind.
// One copy runs at a time, so a temp file from before this run is a leftover
// however young; one this run is writing stays.
TEST(Leftovers, TempFilesOlderThanThisRunGoAndEverythingElseStays)
{
    TempHome home;
    const QString stale = home.write(".velto/hallix/.opencode.json.tmp-3k9x0a1b2c", R"({"mcp":{"token":"old"}})");
    const QString deep = home.write(".velto/browser/a/b/.hosts.json.tmp-z1", "{}");
    const QString young = home.write(".velto/.sessions.json.tmp-y2", "{}");
    const QString fresh = home.write(".velto/.seat.env.tmp-q7", "PAVI_SEAT_TOKEN=x"); // a write of this run
    home.write(".velto/hallix/opencode.json", "{}");
    home.write(".velto/hallix/notes.tmp-abc", "not ours");
    age(stale, 3600);
    age(deep, 120);
    age(young, 20);
    age(home.file(".velto/hallix/notes.tmp-abc"), 3600);

    const Leftovers::Outcome o =
        Leftovers::clean(VELTO_HOME, QString(), QDateTime::currentDateTimeUtc().addSecs(-10));
    EXPECT_EQ(o.removed.size(), 3);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(deep));
    EXPECT_FALSE(QFileInfo::exists(young));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_TRUE(QFileInfo::exists(home.file(".velto/hallix/opencode.json")));
    EXPECT_TRUE(QFileInfo::exists(home.file(".velto/hallix/notes.tmp-abc")));
}

// The start keeps the journal of files under way from then on and takes
// away, in the background, what an earlier run left noted in it; the notes
// of this run stay.
TEST(Leftovers, TheStartTakesAwayWhatAnEarlierRunLeftUnderWay)
{
    TempHome home;
    const QString part = home.write("Clients/Acme/GST/.notice.pdf.part-0a1b2c3d", "half a file");
    const QString journal = Leftovers::journal();
    home.write(".velto/files-under-way.json",
               QJsonDocument(QJsonArray{QJsonObject{{"path", part}, {"pid", 0}, {"run", "an earlier run"}}}).toJson());
    const auto noJournal = qScopeGuard([] { Files::keepJournal(QString()); });

    Leftovers::cleanAtStart();
    const QString mine = home.file("Clients/Acme/.return.pdf.part-00ff00ff");
    Files::noteUnderWay(mine, true);
    home.write("Clients/Acme/.return.pdf.part-00ff00ff", "this run's copy");
    EXPECT_TRUE(TestKit::waitFor([&] { return !QFileInfo::exists(part); }, 10000));
    TestKit::spin(50);
    EXPECT_TRUE(QFileInfo::exists(mine));
    EXPECT_TRUE(TestKit::readFile(journal).contains(mine.toUtf8()));
    Files::noteUnderWay(mine, false);
    EXPECT_FALSE(QFileInfo::exists(journal));
}

// Each moment an install can be killed at, and what the next start leaves.
TEST(Leftovers, AnInterruptedSkillSwapIsCompletedOrRolledBack)
{
    struct Case {
        const char *what;
        QStringList before; // files under the skills folder
        QStringList after;
    };
    const QString tag = "0123456789ab";
    const QList<Case> cases{
        {"killed while writing the new copy",
         {"gst/SKILL.md:old", ".gst.new-" + tag + "/SKILL.md:half"},
         {"gst", "gst/SKILL.md:old"}},
        {"killed between the two renames",
         {".gst.old-" + tag + "/SKILL.md:old", ".gst.new-" + tag + "/SKILL.md:new"},
         {"gst", "gst/SKILL.md:new"}},
        {"killed between the renames, the new copy gone",
         {".gst.old-" + tag + "/SKILL.md:old"},
         {"gst", "gst/SKILL.md:old"}},
        {"killed before the old copy was removed",
         {"gst/SKILL.md:new", ".gst.old-" + tag + "/SKILL.md:old"},
         {"gst", "gst/SKILL.md:new"}},
        {"a first install killed while writing",
         {".tds.new-" + tag + "/SKILL.md:half", "gst/SKILL.md:kept"},
         {"gst", "gst/SKILL.md:kept"}},
        {"nothing interrupted",
         {"gst/SKILL.md:kept", ".hidden-by-the-ca/x.md:x"},
         {".hidden-by-the-ca", ".hidden-by-the-ca/x.md:x", "gst", "gst/SKILL.md:kept"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        const QString skills = home.file(".velto/hallix/skills");
        for (const QString &f : c.before) {
            const qsizetype colon = f.indexOf(':');
            home.write(".velto/hallix/skills/" + f.left(colon), f.mid(colon + 1).toUtf8());
        }
        Leftovers::clean(QString(), skills, QDateTime::currentDateTimeUtc());
        QStringList after;
        for (const QString &e : TestKit::entriesUnder(skills)) {
            const QString path = skills + "/" + e;
            after << (QFileInfo(path).isDir() ? e : e + ":" + QString::fromUtf8(*Files::readAll(path)));
        }
        EXPECT_EQ(after, c.after);
    }
}

} // namespace
