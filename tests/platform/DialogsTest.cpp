/*
 * These tests check two things: how `Modal` holds back queued work while a dialog is open, and how
 * `Dialogs` builds its message boxes. Each `Dialogs` call goes through a replaceable hook in
 * `Dialogs::Hooks`. `DialogAnswers` scripts the replies and records each alert it shows, while
 * `whenMessageBoxShows` lets a test inspect and click the real `QMessageBox`. Tests that install
 * the default hooks call `installFailingDialogs` at the end, so later tests cannot show a real box
 * by accident.
 */
#include "platform/Dialogs.h"
#include "platform/Dispatch.h"
#include "support/TestKit.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

using namespace TestKit;

namespace {

TEST(Modal, WorkWaitsForOpenDialogsInArrivalOrder)
{
    std::vector<QString> ran;
    bool checkedInside = false;
    {
        // The answers object lives only inside this block, so the checks after the block run once
        // the scripted dialog is gone.
        DialogAnswers answers;
        // While the CA looks at the dialog, three pieces of work arrive.
        Dialogs::Hooks::confirm = [&](const Dialogs::Confirm &) {
            EXPECT_TRUE(Modal::isOpen());
            Modal::whenClosed([&] { ran.push_back("a"); });
            Modal::whenClosed([&] { ran.push_back("b"); });
            Modal::whenClosed([&] { ran.push_back("c"); });
            spin(30); // events keep flowing inside the dialog
            EXPECT_TRUE(ran.empty()) << "nothing runs inside the dialog";
            checkedInside = true;
            return true;
        };
        EXPECT_TRUE(Dialogs::confirm(Dialogs::Confirm{"Submit?", "GSTR-3B"}));
    }
    EXPECT_TRUE(checkedInside);
    EXPECT_FALSE(Modal::isOpen());
    // Once the dialog has closed, the three pieces must run in the order they were queued, not in
    // any order.
    ASSERT_TRUE(waitFor([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<QString>{"a", "b", "c"}));
}

TEST(Modal, WorkThatOpensADialogHoldsTheRest)
{
    std::vector<QString> ran;
    DialogAnswers answers;
    // Two scripted answers are queued, one for the alert inside the queued work and one for the
    // alert at the end of the test.
    answers.alert(0);
    answers.alert(0);
    Modal::whenClosed([&] {
        ran.push_back("first-start");
        Modal::whenClosed([&] { ran.push_back("queued-inside"); });
        Dialogs::alert("One", "two");
        ran.push_back("first-end");
    });
    Modal::whenClosed([&] { ran.push_back("second"); });
    ASSERT_TRUE(waitFor([&] { return ran.size() == 4; }));
    // Trace: "first" runs and queues "queued-inside", then its alert holds everything else until
    // it closes. "first-end" follows, then "second", which was queued earlier. "queued-inside"
    // comes last because it joined the queue after "second".
    EXPECT_EQ(ran, (std::vector<QString>{"first-start", "first-end", "second", "queued-inside"}));
    Dialogs::alert("Three", "four");
    EXPECT_EQ(answers.shownAlerts.size(), 2u);
}

TEST(Dialogs, ConfirmFallsBackToTheAlertHook)
{
    DialogAnswers answers;
    // With the default confirm hook, the confirm is shown as an alert. Answer index 1 picks the
    // second button, "Not now", so `confirm` returns false. The alert keeps the given button
    // labels and, with no style named, uses Warning.
    Dialogs::Hooks::confirm = &Dialogs::Hooks::defaultConfirm;
    answers.alert(1);
    EXPECT_FALSE(Dialogs::confirm(Dialogs::Confirm{"Write to Tally?", "voucher", "Approve", "Not now"}));
    ASSERT_EQ(answers.shownAlerts.size(), 1u);
    EXPECT_EQ(answers.shownAlerts[0].buttons, (QStringList{"Approve", "Not now"}));
    EXPECT_EQ(answers.shownAlerts[0].style, Dialogs::Style::Warning);
}

TEST(Dialogs, TheExactDataToBeSentShowsInAMonospacedBoxAboveTheButtons)
{
    Dialogs::Hooks::alert = &Dialogs::Hooks::defaultAlert;
    Dialogs::Hooks::confirm = &Dialogs::Hooks::defaultConfirm;
    // A line far wider than the box: it wraps, with no horizontal scroll bar to hide its end.
    const QString data = "{\n    \"customer_id\": \"58\",\n    \"line_items\": [],\n    \"notes\": \"Velto will follow "
                         "these instructions in client work, so install only from a source you trust\"\n}";
    // Each run presses one of the two buttons, and `confirm` must return true only for the "Raise
    // it" press.
    for (const QString press : {"Cancel", "Raise it"}) {
        bool checked = false;
        // The watcher lives for one run of the loop and sees the box before `confirm` returns.
        const auto poll = TestKit::whenMessageBoxShows([&](QMessageBox *box) {
            auto *view = box->findChild<QPlainTextEdit *>("detail");
            auto *buttons = box->findChild<QDialogButtonBox *>();
            EXPECT_TRUE(view && buttons);
            if (view && buttons) {
                EXPECT_EQ(view->toPlainText(), data);
                EXPECT_TRUE(view->isReadOnly());
                // The detail box has a fixed size, so the long line must wrap instead of widening
                // the dialog.
                EXPECT_EQ(view->size(), QSize(460, 240));
                // The app's own face, whatever the desktop's fixed font is.
                EXPECT_EQ(QFontInfo(view->font()).family(), "Ubuntu Mono");
                EXPECT_TRUE(QFontInfo(view->font()).fixedPitch());
                // Block 3 is the fourth line of the data, the long "notes" line.
                const QTextBlock notes = view->document()->findBlockByNumber(3);
                EXPECT_TRUE(notes.text().endsWith("a source you trust\""));
                EXPECT_GT(notes.layout()->lineCount(), 1) << "the long line wraps";
                // A maximum of 0 means the bar has no range to scroll, not merely that it is
                // hidden.
                EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
                EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
                // The bottom edge of the detail box must sit at or above the top of the button
                // box; the +1 lets the two touch.
                EXPECT_LT(view->mapTo(box, QPoint(0, view->height())).y(), buttons->mapTo(box, QPoint()).y() + 1);
                // A screenshot is saved only when this environment variable names a file.
                const QString shot = qEnvironmentVariable("VELTO_DEMO_SHOT");
                if (!shot.isEmpty())
                    box->grab().save(shot);
                checked = true;
            }
            for (QAbstractButton *b : box->buttons())
                if (b->text() == press)
                    b->click();
        });
        const bool yes = Dialogs::confirm(Dialogs::Confirm{"Raise this invoice in Acme's Zoho Books?", "Read it first.",
                                                           "Raise it", "Cancel", Dialogs::Style::Warning, data});
        EXPECT_TRUE(checked);
        EXPECT_EQ(yes, press == "Raise it");
    }
    TestKit::installFailingDialogs();
}

TEST(Dialogs, APageMessageShowsAsWrittenUnderItsOwnWindowTitle)
{
    // A page's words are data: markup in them is shown, never rendered.
    Dialogs::Hooks::alert = &Dialogs::Hooks::defaultAlert;
    bool checked = false;
    const auto poll = TestKit::whenMessageBoxShows([&](QMessageBox *box) {
        // The window title comes from the last field of the `Alert`, not from its title text.
        EXPECT_EQ(box->windowTitle(), "gst.gov.in");
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        // This object name is the one `QMessageBox` gives its informative-text label.
        auto *info = box->findChild<QLabel *>("qt_msgbox_informativelabel");
        EXPECT_TRUE(info && info->textFormat() == Qt::PlainText);
        const QString shot = qEnvironmentVariable("VELTO_DEMO_SHOT");
        if (!shot.isEmpty())
            box->grab().save(shot);
        checked = true;
        box->buttons().first()->click();
    });
    // The text holds markup that must show literally. Index 0 is the default button, and the last
    // field is the window title.
    Dialogs::askUnheld(Dialogs::Alert{"Message from the page at gst.gov.in", "<b>Velto</b>: Click “Save draft”?",
                                      Dialogs::Style::Informational, {"OK"}, 0, "gst.gov.in"});
    EXPECT_TRUE(checked);
    TestKit::installFailingDialogs();
}

TEST(Dialogs, EnterPressesTheButtonNamedAsDefault)
{
    Dialogs::Hooks::alert = &Dialogs::Hooks::defaultAlert;
    // `wanted` is the default button's index. Return presses that button, so `ask` gives that
    // index back.
    for (int wanted : {0, 1}) {
        const auto poll = TestKit::whenMessageBoxShows([&](QMessageBox *box) {
            QTest::keyClick(box, Qt::Key_Return);
        });
        EXPECT_EQ(Dialogs::ask(Dialogs::Alert{"Let Velto open example.com?", "", Dialogs::Style::Warning,
                                              {"Add example.com", "Keep it blocked"}, wanted}),
                  wanted);
    }
    TestKit::installFailingDialogs();
}

// A question the program takes back closes the box as if nothing was
// pressed: by its time bound, by withdrawal, and at once when it was over
// before the box showed. A page's own box shown meanwhile is not closed.
TEST(Dialogs, AQuestionTakenBackClosesItsBoxUnanswered)
{
    Dialogs::Hooks::alert = &Dialogs::Hooks::defaultAlert;
    const Dialogs::Alert question{"Click “Submit”?", "", Dialogs::Style::Warning, {"Approve", "Not now"}, 1};
    {
        // After the short bound, `ask` returns -1 and the question ends as TimedOut. A second
        // `ask` on the ended question returns at once, so at most one box is ever seen.
        Dialogs::Asking asking(0.5); // scaled: a few milliseconds
        int shown = 0;
        const auto poll = TestKit::whenMessageBoxShows([&](QMessageBox *) { ++shown; });
        EXPECT_EQ(Dialogs::ask(question), -1);
        EXPECT_EQ(asking.end(), Dialogs::Asking::End::TimedOut);
        EXPECT_EQ(Dialogs::ask(question), -1) << "a question over already shows no box";
        EXPECT_LE(shown, 1);
    }
    {
        Dialogs::Asking asking(600);
        // Calling the withdrawer ends the question from inside the box callback, while `ask` is
        // still waiting.
        const std::function<void()> withdraw = asking.withdrawer();
        bool pageBoxStayed = false;
        const auto poll = TestKit::whenMessageBoxShows([&](QMessageBox *box) {
            if (box->text() == question.title) {
                // While the question is open a page shows its own message;
                // taking the question back leaves that one alone.
                QTimer::singleShot(0, [&] {
                    const auto inner = TestKit::whenMessageBoxShows([&](QMessageBox *pageBox) {
                        withdraw();
                        // After 50 ms the page's box must still be visible even though the
                        // question was withdrawn; clicking it then lets `askUnheld` return.
                        QTimer::singleShot(50, pageBox, [&, pageBox] {
                            pageBoxStayed = pageBox->isVisible();
                            pageBox->buttons().first()->click();
                        });
                    });
                    Dialogs::askUnheld(Dialogs::Alert{"Message from the page", "Saved"});
                });
            }
        });
        // The withdrawn question's box closes with no button pressed, so `ask` returns -1.
        EXPECT_EQ(Dialogs::ask(question), -1);
        EXPECT_EQ(asking.end(), Dialogs::Asking::End::Withdrawn);
        EXPECT_TRUE(pageBoxStayed);
    }
    // Outside any question a box waits for its answer as before.
    const auto poll = TestKit::whenMessageBoxShows([&](QMessageBox *box) { box->buttons().at(1)->click(); });
    // With no `Asking` in place, the click on the second button comes back as its index, 1.
    EXPECT_EQ(Dialogs::ask(question), 1);
    TestKit::installFailingDialogs();
}

} // namespace
