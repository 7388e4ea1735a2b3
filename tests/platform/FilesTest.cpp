#include "platform/Files.h"
#include "support/TestKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using TestKit::HomeTest;

namespace {

class FilesTest : public HomeTest {};

TEST_F(FilesTest, WriteAtomicReplacesWholeWithTheMode)
{
    const QString p = home->file("a.json");
    ASSERT_TRUE(Files::writeAtomic(p, "first", 0600));
    ASSERT_TRUE(Files::writeAtomic(p, "second", 0644));
    EXPECT_EQ(Files::readAll(p), QByteArray("second"));
    struct stat st{};
    ASSERT_EQ(::stat(p.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(QDir(home->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.json"});
}

TEST_F(FilesTest, FailureKeepsTheOldFile)
{
    const QString p = home->file("a.json");
    ASSERT_TRUE(Files::writeAtomic(p, "old", 0600));
    EXPECT_FALSE(Files::writeAtomic(home->file("new/folder/b.json"), "x")) << "no folder is made";
    EXPECT_TRUE(Files::writeAtomicMakingFolder(home->file("new/folder/b.json"), "x"));
    EXPECT_FALSE(Files::writeAtomicMakingFolder(home->file("a.json/b.json"), "x")) << "a file in the folder's place";
    // A folder in the target's place: the rename fails and nothing leaks.
    QDir().mkpath(home->file("dir.json/inner"));
    EXPECT_FALSE(Files::writeAtomic(home->file("dir.json"), "x"));
    EXPECT_EQ(Files::readAll(p), QByteArray("old"));
    EXPECT_EQ(QDir(home->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.json"});
    EXPECT_EQ(QDir(home->file("new/folder")).entryList(QDir::Files | QDir::Hidden), QStringList{"b.json"});
    EXPECT_FALSE(Files::readAll(home->file("nothing")));
}

// A write of 4 MB in a process that may not make files past 1 MB (and
// leaves no core).
void writeOutgrowingTheLimit(const QString &path)
{
    const rlimit noCore{0, 0};
    const rlimit small{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::setrlimit(RLIMIT_FSIZE, &small);
    Files::writeAtomic(path, QByteArray(4 << 20, 'x'));
    std::_Exit(0);
}

// A crash mid-write into a client's folder (here the write outgrows the
// child's file size limit and SIGXFSZ ends it): its temporary file was noted
// before it existed, and the next run takes it away. What this run has under
// way stays, and so does a file whose name is not a temporary one, whatever
// the journal says.
TEST_F(FilesTest, WhatACrashLeftUnderWayOutsideTheHomeIsTakenAwayNextRun)
{
    const TestKit::ChildFolder shared;
    const QString journal = shared.file("home/.velto/files-under-way.json");
    const QString client = shared.file("Clients/Acme");
    QDir().mkpath(client);
    QDir().mkpath(shared.file("home/.velto"));
    Files::keepJournal(journal);
    const auto noJournal = qScopeGuard([] { Files::keepJournal(QString()); });
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(writeOutgrowingTheLimit(client + "/ledger.json"), ::testing::KilledBySignal(SIGXFSZ), "");
    const QStringList left = QDir(client).entryList({".ledger.json.tmp-*"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(left.size(), 1);
    const QString temporary = client + "/" + left.first();

    // An earlier run's note of a client's own file, and a copy of this run under way.
    const QString own = client + "/notice.pdf";
    QFile::copy(temporary, own);
    QJsonArray notes = QJsonDocument::fromJson(TestKit::readFile(journal)).array();
    ASSERT_EQ(notes.size(), 1);
    QJsonObject forged = notes.first().toObject();
    forged.insert("path", own);
    notes.append(forged);
    ASSERT_TRUE(Files::writeAtomic(journal, QJsonDocument(notes).toJson(), 0600));
    const QString part = Files::partBeside(client + "/return.pdf");
    ASSERT_TRUE(Files::isCopyPart(QFileInfo(part).fileName()));
    Files::noteUnderWay(part, true);
    ASSERT_TRUE(Files::writeAtomic(part, "half a copy"));

    EXPECT_EQ(Files::removeLeftUnderWay(), QStringList{temporary});
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_TRUE(QFileInfo::exists(own));
    EXPECT_TRUE(QFileInfo::exists(part));
    EXPECT_TRUE(Files::removeLeftUnderWay().isEmpty()) << "the earlier run's notes are forgotten";
    EXPECT_TRUE(QFileInfo::exists(part));
    Files::noteUnderWay(part, false);
    EXPECT_FALSE(QFileInfo::exists(journal)) << "nothing under way, no journal";
}

// A crash mid-write in the journal's own folder leaves no note: the start-up
// walk looks there itself.
TEST_F(FilesTest, WritesInTheJournalsOwnFolderAreNotNoted)
{
    const TestKit::ChildFolder shared;
    const QString journal = shared.file("home/.velto/files-under-way.json");
    const QString folder = shared.file("home/.velto/hallix");
    QDir().mkpath(folder);
    Files::keepJournal(journal);
    const auto noJournal = qScopeGuard([] { Files::keepJournal(QString()); });
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(writeOutgrowingTheLimit(folder + "/app.json"), ::testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_EQ(QDir(folder).entryList({".app.json.tmp-*"}, QDir::Files | QDir::Hidden).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(journal));
}

} // namespace
