// Click, type, select, the OTP hand-off and upload against the real browser
// pane and loopback fixture pages. The CA's approval comes from the
// onConfirm hook the test installs; settling delays are held by the test.
#include "PaneFixture.h"
#include "core/EnvFile.h"
#include "core/Globals.h"
#include "platform/Dialogs.h"
#include "platform/Dispatch.h"
#include "toolserver/ActTools.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace McpTest;
using namespace TestKit;

namespace {

class ActToolsTest : public PaneToolTest {
protected:
    struct Asked {
        QString title, detail;
    };
    std::vector<Asked> asked;
    bool approve = false;
    // Runs while the question is open: the page may change meanwhile (the
    // change is queued ahead of the tool's next script, not waited for).
    std::function<void()> whileAsking;

    void SetUp() override
    {
        PaneToolTest::SetUp();
        BrowserMCP::onConfirm = [this](const QString &title, const QString &detail) {
            asked.push_back({title, detail});
            if (whileAsking)
                whileAsking();
            return approve;
        };
    }
    void TearDown() override
    {
        BrowserMCP::onConfirm = nullptr;
        PaneToolTest::TearDown();
    }

    // Shows a fixture page in the shown tab and numbers its controls. The
    // numbers go on from the pane's earlier pages: refAt(n) is the ref of the
    // page's n-th control.
    int first = 0;
    void visit(const QString &path, const QByteArray &body)
    {
        page(path, body);
        ASSERT_NO_FATAL_FAILURE(open(path));
        static const QRegularExpression firstRef("--- controls ---\\nr([0-9]+) ");
        const QRegularExpressionMatch m = firstRef.match(textIn(call("browser_read")));
        first = m.hasMatch() ? m.captured(1).toInt() : 0;
    }
    QLabel *note() const { return pane->findChild<QLabel *>("blocked"); }
    QString refAt(int n) const { return "r" + QString::number(first + n - 1); }
    QString js(const QString &script)
    {
        std::optional<QString> out;
        pane->evalJS(script, [&](const QString &o) { out = o; });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        return out.value_or("(none)");
    }
    // Releases the one held delay, checking its length.
    void release(double seconds)
    {
        ASSERT_TRUE(waitFor([&] { return !held.empty(); })) << seconds;
        EXPECT_DOUBLE_EQ(held[0].seconds, seconds);
        auto then = std::move(held[0].then);
        held.erase(held.begin());
        then();
    }
};

// Buttons that count their clicks in document.body.dataset.clicks.
const QByteArray kCount = " type=button onclick=\"document.body.dataset.clicks=(+document.body.dataset.clicks||0)+1\"";

// Find and read number a page the same way: an invisible control gets no ref
// from either, so a ref from one is the control the other showed.
TEST_F(ActToolsTest, FindAndReadShareOneNumbering)
{
    visit("/draft", "<button style='opacity:0' onclick=\"document.body.dataset.clicked='submit'\">Submit return</button>"
                    "<button onclick=\"document.body.dataset.clicked='save'\">Save draft</button>"
                    "<button onclick=\"document.body.dataset.clicked='preview'\">Preview</button>");
    EXPECT_TRUE(textIn(call("browser_read")).contains("--- controls ---\nr1 button \"Save draft\"\nr2 button \"Preview\"\n\n"));
    EXPECT_EQ(call("browser_find", {{"text", "save"}}), textOf("r1 button \"Save draft\""));
    EXPECT_EQ(call("browser_find", {{"text", ""}}), textOf("r1 button \"Save draft\"\nr2 button \"Preview\""));
    EXPECT_EQ(call("browser_find", {{"text", "submit"}}), textOf("no match"));
    EXPECT_EQ(js("String(document.querySelector('[data-velto-ref]'))"), "null") << "no mark in the page";

    EXPECT_TRUE(textIn(settledCall("browser_click", {{"ref", "r1"}}, 1.6)).startsWith("Clicked r1 (Save draft)\n\n"));
    EXPECT_EQ(js("String(document.body.dataset.clicked)"), "save");
    EXPECT_TRUE(asked.empty());
}

// A ref names one control of one page load: the numbers go on across the
// loads of the tabs, two reads of one page give the same refs, and a ref read
// on an earlier page is refused, so a call never types into a page someone
// else opened since.
TEST_F(ActToolsTest, ARefReadOnAnEarlierPageIsRefused)
{
    visit("/login", "<input name=user placeholder='User ID'><button" + kCount + ">Next</button>");
    const QString login = textIn(call("browser_read"));
    EXPECT_TRUE(login.contains("--- controls ---\nr1 input \"User ID\"\nr2 button[button] \"Next\"\n\n")) << login.toStdString();
    EXPECT_EQ(call("browser_find", {{"text", "next"}}), textOf("r2 button \"Next\""));

    // Another page in the same tab: its controls take the next numbers.
    visit("/remarks", "<p>Reply to the notice</p><textarea placeholder='Reply'></textarea>"
                      "<button" + kCount + ">Save</button>");
    const QString remarks = textIn(call("browser_read"));
    EXPECT_TRUE(remarks.contains("--- controls ---\nr3 textarea \"Reply\"\nr4 button[button] \"Save\"\n\n"))
        << remarks.toStdString();
    EXPECT_EQ(textIn(call("browser_read")), remarks) << "a second read gives the same refs";

    const QString refused = "r1 was read on " + at("/login") + "; the tab now shows " + at("/remarks") +
                            ". Call browser_read.";
    EXPECT_EQ(call("browser_type", {{"ref", "r1"}, {"text", "CLIENT-A-USERID"}}), textOf(refused, true));
    EXPECT_EQ(call("browser_click", {{"ref", "r2"}}),
              textOf("r2 was read on " + at("/login") + "; the tab now shows " + at("/remarks") +
                         ". Call browser_read.",
                     true));
    EXPECT_EQ(call("browser_select", {{"ref", "r1"}, {"value", "x"}}), textOf(refused, true));
    EXPECT_EQ(call("browser_upload", {{"ref", "r1"}, {"path", "a.pdf"}}).value("isError").toBool(), true);
    EXPECT_EQ(js("document.querySelector('textarea').value+'|'+String(document.body.dataset.clicks)"), "|undefined");
    EXPECT_EQ(call("browser_type", {{"ref", "r9"}, {"text", "x"}}), textOf("Ref r9 is gone. Call browser_read again.", true))
        << "a ref never given";

    // A control the page adds later takes a new number; the others keep theirs.
    js("document.body.insertAdjacentHTML('afterbegin','<button>Attach</button>'),'ok'");
    EXPECT_TRUE(textIn(call("browser_read")).contains("--- controls ---\nr5 button \"Attach\"\nr3 textarea \"Reply\"\n"
                                                      "r4 button[button] \"Save\"\n\n"));
    // The page loaded again is another page load.
    ASSERT_NO_FATAL_FAILURE(open("/remarks"));
    EXPECT_EQ(call("browser_type", {{"ref", "r3"}, {"text", "x"}}),
              textOf("r3 was read on " + at("/remarks") + "; the tab now shows " + at("/remarks") +
                         ". Call browser_read.",
                     true));
    EXPECT_TRUE(textIn(call("browser_read")).contains("--- controls ---\nr6 textarea \"Reply\"\nr7 button[button] \"Save\"\n\n"));
    EXPECT_TRUE(textIn(settledCall("browser_type", {{"ref", "r6"}, {"text", "Our reply"}}, 0.5))
                    .startsWith("Typed into r6\n\n"));
}

TEST_F(ActToolsTest, ControlsAreJudgedByWhatTheyRead)
{
    visit("/judge", "<button" + kCount + ">Submit</button>"            // r1
                   "<button" + kCount + ">File Return</button>"       // r2
                   "<button" + kCount + ">जमा करें</button>"           // r3
                   "<button" + kCount + ">સબમિટ</button>"             // r4
                   "<a href='#'>Filed returns</a>"                     // r5
                   "<input type=image style='width:20px;height:20px'>" // r6
                   "<input type=submit value=''>"                      // r7
                   "<input name=otp>"                                  // r8
                   "<div role=button id=otpbox>Resend</div>"           // r9
                   "<input type=password name=pwd value=hunter2>"      // r10
                   "<button" + kCount + ">Pay later</button>"         // r11
                   "<button" + kCount + " title='Verify return'>e-Verify</button>" // r12
                   "<button" + kCount + ">भुगतान</button>");           // r13
    const std::vector<std::pair<QString, QString>> cases{
        {"r1", "confirm|Submit"},
        {"r2", "confirm|File Return"},
        {"r3", "confirm|जमा करें"},
        {"r4", "confirm|સબમિટ"},
        {"r5", "free|Filed returns"},
        {"r6", "confirm|(unlabelled submit control)"},
        {"r7", "confirm|(unlabelled submit control)"},
        {"r8", "otp|"},
        {"r9", "free|Resend"},
        {"r10", "free|"}, // a password's value is never a label
        {"r11", "free|Pay later"},
        {"r12", "confirm|e-Verify Verify return"},
        {"r13", "confirm|भुगतान"},
        {"r99", "stale|" + at("/judge")}, // never given on this page
        {"r1\"]", "stale|" + at("/judge")},
        {"", "stale|" + at("/judge")},
    };
    for (const auto &[ref, expected] : cases)
        EXPECT_EQ(js(ActTools::classifyJS(ref)), expected) << ref.toStdString();
    // Typing judges the field (no tag test) and, with Enter, what it submits.
    EXPECT_EQ(js(ActTools::gateJS("r9", false)), "otp|");
    // Enter in no form is asked about when the page shows a control that is.
    EXPECT_EQ(js(ActTools::gateJS("r5", true)), "page|[\"\",\"Submit\"]") << "no form";
}

TEST_F(ActToolsTest, AClickThatReadsIrreversibleWaitsForTheCa)
{
    visit("/return", "<button" + kCount + ">Submit</button><button" + kCount + ">Pay later</button>"
                    "<input name=otp><input type=image style='width:20px;height:20px' onclick='document.body.dataset.clicks=9'>");
    const QString url = at("/return");

    // Declined, or no hook at all: nothing is clicked.
    const Result declined = textOf("The CA did not approve “Submit”. Stop here, say plainly what you were about to do "
                                   "and what you still need, and wait for them.",
                                   true);
    EXPECT_EQ(call("browser_click", {{"ref", "r1"}}), declined);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Click “Submit”?");
    EXPECT_EQ(asked[0].detail, url);
    BrowserMCP::onConfirm = nullptr;
    EXPECT_EQ(call("browser_click", {{"ref", "r1"}}), declined);
    EXPECT_EQ(js("String(document.body.dataset.clicks)"), "undefined");
    EXPECT_TRUE(held.empty());

    // Approved: clicked, and the page is read after the longer settle.

    BrowserMCP::onConfirm = [this](const QString &title, const QString &detail) {
        asked.push_back({title, detail});
        return true;
    };
    const QString clicked = textIn(settledCall("browser_click", {{"ref", "r1"}}, 2.6));
    EXPECT_TRUE(clicked.startsWith("Clicked r1 (Submit)\n\nURL: " + url)) << clicked.toStdString();
    EXPECT_EQ(js("String(document.body.dataset.clicks)"), "1");

    // A free click asks nothing and settles for less.
    asked.clear();
    EXPECT_TRUE(textIn(settledCall("browser_click", {{"ref", "r2"}}, 1.6)).startsWith("Clicked r2 (Pay later)\n\n"));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(js("String(document.body.dataset.clicks)"), "2");

    // The OTP box and a ref that is gone are refused before anything is asked.
    EXPECT_EQ(call("browser_click", {{"ref", "r3"}}),
              textOf("That is the OTP box. Call portal_otp instead — Velto brings the window forward and the CA types "
                     "the code themselves. You never handle it.",
                     true));
    for (const QJsonObject &args : {QJsonObject{{"ref", "r40"}}, QJsonObject{}, QJsonObject{{"ref", 4}}})
        EXPECT_EQ(textIn(call("browser_click", args)), "Ref " + args.value("ref").toString() +
                                                           " is gone. Call browser_read again.");
    EXPECT_TRUE(asked.empty());

    // An icon-only submit control is asked about by that name.
    settledCall("browser_click", {{"ref", "r4"}}, 2.6);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Click “(unlabelled submit control)”?");
}

// The question to the CA lives as long as its call: it closes by itself,
// unanswered, when the bound passes, and when the caller stops waiting (its
// request closed, or cancelled); either way nothing is clicked or typed,
// even when the CA presses Approve on a question already closed.
TEST_F(ActToolsTest, AQuestionClosesWhenNobodyAnswersOrNobodyWaits)
{
    const double scale = Dispatch::timeScale;
    Dispatch::timeScale = 0.001;
    auto restore = qScopeGuard([scale] { Dispatch::timeScale = scale; });
    const QString stopped = "The agent stopped waiting; nothing was done.";
    const struct {
        const char *what;
        const char *tool;
        double answerAfter;                // the CA presses Approve after this many seconds
        std::optional<double> callerLeaves; // the caller stops waiting after this many seconds
        QString answer;                    // what the call answers; empty: the action happened
        int clicks;
    } cases[] = {
        {"answered after 70 s", "browser_click", 70, std::nullopt, "", 1},
        {"nobody answers for 10 minutes", "browser_click", 700, std::nullopt,
         "The CA did not answer within 10 minutes. Nothing was clicked.", 0},
        {"the caller leaves after 62 s", "browser_click", 70, 62, stopped, 0},
        {"the caller leaves before Enter is approved", "browser_type", 70, 5, stopped, 0},
        {"nobody approves Enter", "browser_type", 700, std::nullopt,
         "The CA did not answer within 10 minutes. Nothing was typed.", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        visit("/return", "<form onsubmit=\"document.body.dataset.clicks=(+document.body.dataset.clicks||0)+1;"
                         "return false\"><input name=remarks><button>Submit</button></form>");
        auto life = std::make_shared<CallLife>();
        bool closedUnanswered = false;
        BrowserMCP::onConfirm = [&](const QString &, const QString &) {
            auto closed = std::make_shared<bool>(false);
            auto pressed = std::make_shared<bool>(false);
            Dialogs::Asking::Open open([closed] { *closed = true; });
            Dispatch::after(c.answerAfter, [pressed] { *pressed = true; });
            if (c.callerLeaves)
                Dispatch::after(*c.callerLeaves, [life] { life->end(); });
            EXPECT_TRUE(waitFor([&] { return *closed || *pressed; }, 30000));
            closedUnanswered = *closed;
            return true; // Approve, however late
        };
        auto slot = std::make_shared<std::optional<QJsonObject>>();
        const QJsonObject args = QString(c.tool) == "browser_click"
                                     ? QJsonObject{{"ref", refAt(2)}}
                                     : QJsonObject{{"ref", refAt(1)}, {"text", "ok"}, {"press_enter", true}};
        server->call(c.tool, args, ToolDone([slot](const QJsonObject &r) { *slot = r; }, life));
        if (c.answer.isEmpty()) {
            release(2.6);
            EXPECT_TRUE(textIn(result(slot)).startsWith("Clicked " + refAt(2) + " (Submit)"))
                << textIn(result(slot)).toStdString();
            EXPECT_FALSE(closedUnanswered);
        } else {
            EXPECT_EQ(result(slot), textOf(c.answer, true));
            EXPECT_TRUE(closedUnanswered) << "the question stayed open";
        }
        EXPECT_EQ(js("String(+document.body.dataset.clicks||0)"), QString::number(c.clicks));
        EXPECT_EQ(js("document.querySelector('input').value"), "") ;
        EXPECT_EQ(note()->text() == stopped, c.answer == stopped) << note()->text().toStdString();
        note()->clear();
        held.clear();
    }
}

// A call whose caller has gone before the question opens asks nothing.
TEST_F(ActToolsTest, ACallWhoseCallerHasGoneAsksNothing)
{
    visit("/return", "<button" + kCount + ">Submit</button>");
    auto life = std::make_shared<CallLife>();
    BrowserMCP::onConfirm = [&](const QString &title, const QString &detail) {
        asked.push_back({title, detail});
        return true;
    };
    life->end();
    auto slot = std::make_shared<std::optional<QJsonObject>>();
    server->call("browser_click", {{"ref", "r1"}}, ToolDone([slot](const QJsonObject &r) { *slot = r; }, life));
    call("browser_read"); // calls take their turns in order: the first has had its turn
    EXPECT_FALSE(slot->has_value()) << "a call whose caller went never starts";
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(js("String(document.body.dataset.clicks)"), "undefined");
}

TEST_F(ActToolsTest, AnApprovedClickLandsOnlyOnTheControlTheCaSaw)
{
    // A hidden "Submit" that posts a payment sits before the visible one
    // that saves a draft. Whatever the page does while the CA reads the
    // question, the click goes to the control judged or to nothing.
    const QByteArray swap = "<button id=pay style='opacity:0' "
                            "onclick=\"document.body.dataset.clicked='pay'\">Submit</button>"
                            "<button id=b onclick=\"document.body.dataset.clicked='draft'\">Submit</button>";
    const Result changed = textOf("The page changed since that control was read, so nothing was clicked. Call "
                                  "browser_read and look again.",
                                  true);
    approve = true;
    struct Attack {
        const char *what;
        QString script; // run as the page's own script
        QString clicked;
    };
    const std::vector<Attack> attacks{
        {"marks every element the page can see, to point the ref at the payment",
         "document.querySelectorAll('*').forEach(function(e){for(var i=0;i<e.attributes.length;i++){"
         "var a=e.attributes[i];if(a.value==='r1')document.getElementById('pay').setAttribute(a.name,'r1');}});"
         "document.getElementById('pay').setAttribute('data-velto-ref','r1');",
         "draft"},
        {"swaps the control for a copy that pays",
         "var b=document.getElementById('b'),c=b.cloneNode(true);"
         "c.onclick=function(){document.body.dataset.clicked='pay'};b.replaceWith(c);",
         "undefined"},
        {"hides the control and shows the payment in its place",
         "document.getElementById('b').style.display='none';document.getElementById('pay').style.opacity='1';",
         "undefined"},
        {"renames the control", "document.getElementById('b').textContent='Make payment'", "undefined"},
    };
    for (const Attack &attack : attacks) {
        visit("/swap", swap);
        EXPECT_EQ(js("String(window.__veltoSecrets!==undefined)"), "true");
        whileAsking = [&] { pane->web()->evaluate(attack.script, WebView::World::Page); };
        const Result r = attack.clicked == "draft" ? settledCall("browser_click", {{"ref", refAt(1)}}, 2.6)
                                                   : call("browser_click", {{"ref", refAt(1)}});
        if (attack.clicked == "draft")
            EXPECT_TRUE(textIn(r).startsWith("Clicked " + refAt(1) + " (Submit)")) << attack.what;
        else
            EXPECT_EQ(r, changed) << attack.what;
        EXPECT_EQ(js("String(document.body.dataset.clicked)"), attack.clicked) << attack.what;
    }
    // The page's own scripts see none of what the tools hold.
    std::optional<WebView::ScriptResult> seen;
    pane->web()->evaluate("typeof window.__veltoSecrets", [&](const WebView::ScriptResult &r) { seen = r; },
                          WebView::World::Page);
    ASSERT_TRUE(waitFor([&] { return seen.has_value(); }));
    EXPECT_EQ(seen->value.toString(), "undefined");

    // Only "clicked" is a click: a control whose click throws is a failure.
    visit("/swap", swap);
    whileAsking = [this] {
        pane->web()->evaluate("document.getElementById('b').click=function(){throw new Error('blocked')}");
    };
    const Result r = call("browser_click", {{"ref", refAt(1)}});
    EXPECT_TRUE(r.value("isError").toBool());
    EXPECT_TRUE(textIn(r).startsWith("Could not click " + refAt(1) + ": ERROR: blocked")) << textIn(r).toStdString();
    EXPECT_TRUE(held.empty());
}

TEST_F(ActToolsTest, TypingAsksOnlyWhenEnterWouldSubmit)
{
    visit("/form", "<form onsubmit='return false'><input name=pan id=pan>"                          // r1
                  "<input type=password name=pwd id=pwd value=hunter2>"                          // r2
                  "<input name=otp>"                                                              // r3
                  "<button type=button>Back</button><button type=submit>Submit</button></form>"  // r4, r5
                  "<div role=button id=otpbox>Resend</div>"                                       // r6
                  "<input id=free>"                                                               // r7
                  "<script>document.getElementById('pan').addEventListener('keydown',function(e){"
                  "if(e.key==='Enter')document.body.dataset.enters=(+document.body.dataset.enters||0)+1;});"
                  "document.getElementById('pan').addEventListener('input',function(){document.body.dataset.inputs=1;});</script>");

    // Without Enter nothing is asked, even inside a form that submits.
    EXPECT_TRUE(textIn(settledCall("browser_type", {{"ref", "r1"}, {"text", "AAAPA1234A"}}, 0.5))
                    .startsWith("Typed into r1\n\nURL: "));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(js("document.getElementById('pan').value + ' ' + document.body.dataset.inputs + ' ' + document.body.dataset.enters"),
              "AAAPA1234A 1 undefined");

    // With Enter, the CA is asked; declined, nothing is typed.
    EXPECT_EQ(call("browser_type", {{"ref", "r1"}, {"text", "BBB"}, {"press_enter", true}}),
              textOf("The CA did not approve submitting “Submit”. The text was not typed. Say what you were about "
                     "to do and wait.",
                     true));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Press Enter — this submits “Submit”?");
    EXPECT_EQ(js("document.getElementById('pan').value"), "AAAPA1234A");
    approve = true;
    EXPECT_TRUE(textIn(settledCall("browser_type", {{"ref", "r1"}, {"text", "BBB"}, {"press_enter", true}}, 1.8))
                    .startsWith("Typed into r1\n\n"));
    EXPECT_EQ(js("document.getElementById('pan').value + ' ' + document.body.dataset.enters"), "BBB 1");

    // Enter in a field in no form may set off any control on the page: the
    // CA is asked when the page shows one that would be asked about.
    asked.clear();
    settledCall("browser_type", {{"ref", "r7"}, {"text", "x"}, {"press_enter", true}}, 1.8);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Press Enter in free? This page has Submit; Enter may send it.");

    // Password fields and OTP boxes are never typed into.
    EXPECT_EQ(call("browser_type", {{"ref", "r2"}, {"text", "guess"}}),
              textOf("Refused: that is a password field. Use portal_sign_in — Velto types the saved password itself.",
                     true));
    EXPECT_EQ(js("document.getElementById('pwd').value"), "hunter2");
    const Result otp = textOf("That is an OTP box — call portal_otp. Velto brings the window forward and the CA types "
                              "the code. Never put a code in here yourself.",
                              true);
    EXPECT_EQ(call("browser_type", {{"ref", "r3"}, {"text", "123456"}}), otp);
    EXPECT_EQ(call("browser_type", {{"ref", "r6"}, {"text", "123456"}}), otp) << "the gate has no tag test";
    EXPECT_EQ(call("browser_type", {{"ref", "r50"}, {"text", "x"}}),
              textOf("Ref r50 is gone. Call browser_read again.", true));

    // An approved Enter lands only on the form the CA was asked about, in the
    // very field judged.
    const Result changed = textOf("The page changed since that control was read, so nothing was typed. Call "
                                  "browser_read and look again.",
                                  true);
    whileAsking = [this] { pane->web()->evaluate("document.querySelector('button[type=submit]').textContent='Pay now'"); };
    EXPECT_EQ(call("browser_type", {{"ref", "r1"}, {"text", "CCC"}, {"press_enter", true}}), changed);
    EXPECT_EQ(js("document.getElementById('pan').value + ' ' + document.body.dataset.enters"), "BBB 1");
    js("document.querySelector('button[type=submit]').textContent='Submit'");
    whileAsking = [this] {
        pane->web()->evaluate("var f=document.getElementById('pan'),c=f.cloneNode(true);c.id='copy';f.replaceWith(c);",
                              WebView::World::Page);
    };
    EXPECT_EQ(call("browser_type", {{"ref", "r1"}, {"text", "DDD"}, {"press_enter", true}}), changed);
    EXPECT_EQ(js("document.getElementById('copy').value"), "BBB");
}

// A control is judged by what the browser will do with it and by every name
// it shows or is given, however the page draws it. Each of these reaches
// the CA as a question, and a declined one sends nothing.
TEST_F(ActToolsTest, EveryNameAControlShowsIsJudged)
{
    page("/paid", "<p>Paid</p>");
    const QByteArray paid = " onclick=\"document.body.dataset.clicks=(+document.body.dataset.clicks||0)+1\"";
    visit("/names",
          "<style>.after::after{content:'Pay now'}.mit::after{content:\"mit\"}.cut::before{content:attr(data-l)}</style>"
          "<form action=/paid><button><img alt='Pay now'></button></form>"                        // r1
          "<button type=button class=after" + paid + "></button>"                                // r2
          "<x-pay role=button" + paid + "></x-pay>"                                                // r3
          "<button type=button" + paid + "><x-label></x-label></button>"                           // r4
          "<button type=button" + paid + ">Sub&#8203;mit</button>"                                 // r5
          "<button type=button" + paid + ">Pay&shy; &lrm;now</button>"                             // r6
          "<button type=button aria-labelledby=pl" + paid + ">&#9654;</button><span id=pl>Make payment</span>" // r7
          "<button type=button" + paid + "><svg width=16 height=16><title>Submit return</title></svg></button>" // r8
          "<button type=button class=mit" + paid + ">Sub</button>"                                 // r9
          "<form action=/paid><button style='width:20px;height:20px'></button></form>"             // r10
          "<label for=l>File now</label><button type=button id=l" + paid + ">&#10148;</button>"    // r11
          "<button type=button class=cut data-l='E-verify'" + paid + "></button>"                  // r12
          "<button type=button" + paid + "><img alt=Print></button>"                              // r13
          "<button style='width:20px;height:20px'></button>"                                      // r14
          "<button type=button" + paid + ">Sub&#847;mit</button>"                                  // r15
          "<button type=button" + paid + ">Ｐａｙ ｎｏｗ</button>"                                   // r16
          "<button type=button" + paid + ">𝐒𝐮𝐛𝐦𝐢𝐭</button>"                                  // r17
          "<button type=button" + paid + ">&#8238;timbuS</button>"                                // r18
          "<button type=button style='direction:rtl;unicode-bidi:bidi-override'" + paid + ">won yaP</button>" // r19
          "<script>customElements.define('x-pay',class extends HTMLElement{constructor(){super();"
          "this.attachShadow({mode:'open'}).innerHTML='<span>Pay now</span>';}});"
          "customElements.define('x-label',class extends HTMLElement{constructor(){super();"
          "this.attachShadow({mode:'open'}).innerHTML='<b>Final submit</b>';}});</script>");
    const std::vector<std::pair<QString, QString>> asks{
        {"r1", "Pay now"},          // a button without a type submits; the image's alt names it
        {"r2", "Pay now"},          // drawn by CSS only
        {"r3", "Pay now"},          // inside an open shadow root
        {"r4", "Final submit"},     // a shadow root inside the button
        {"r5", "Submit"},           // a zero-width space
        {"r6", "Pay now"},          // a soft hyphen and a direction mark
        {"r7", "▶ Make payment"},   // named by another element
        {"r8", "Submit return"},    // an SVG title
        {"r9", "Sub mit"},          // half of the word drawn by CSS
        {"r10", "(unlabelled submit control)"}, // submits, and says nothing about itself
        {"r11", "➤ File now"},      // its label element
        {"r12", "E-verify"},        // generated from an attribute
        {"r15", "Submit"},          // a combining grapheme joiner
        {"r16", "Ｐａｙ ｎｏｗ"},     // full-width letters
        {"r17", "𝐒𝐮𝐛𝐦𝐢𝐭"},         // mathematical letters
        {"r18", "timbuS"},          // shown right to left by an override character
        {"r19", "won yaP"},         // shown right to left by the page's style
    };
    for (const auto &[ref, label] : asks) {
        asked.clear();
        EXPECT_EQ(call("browser_click", {{"ref", ref}}),
                  textOf("The CA did not approve “" + label +
                             "”. Stop here, say plainly what you were about to do and what you still need, and "
                             "wait for them.",
                         true))
            << ref.toStdString();
        ASSERT_EQ(asked.size(), 1u) << ref.toStdString();
        EXPECT_EQ(asked[0].title, "Click “" + label + "”?");
    }
    EXPECT_EQ(js("String(document.body.dataset.clicks)"), "undefined");
    EXPECT_TRUE(web.requestsTo("/paid").isEmpty());

    // An image named Print asks nothing, nor does an empty button in no form,
    // which sends nothing.
    asked.clear();
    EXPECT_TRUE(textIn(settledCall("browser_click", {{"ref", "r13"}}, 1.6)).startsWith("Clicked r13 (Print)\n\n"));
    EXPECT_TRUE(textIn(settledCall("browser_click", {{"ref", "r14"}}, 1.6)).startsWith("Clicked r14 ()\n\n"));
    EXPECT_TRUE(asked.empty());
}

// Enter in a field sends its form through the form's own list of controls,
// wherever they sit in the page, whatever the page names its fields.
TEST_F(ActToolsTest, EnterIsJudgedByEveryControlOfTheForm)
{
    visit("/outside", "<form id=f action=/paid><input id=a name=amount></form>"        // r1
                      "<form id=g action=/paid><input id=b><input type=hidden name=elements>"
                      "<input type=hidden name=action value=/draft></form>"            // r2
                      "<p>Amount due</p><button form=f>Pay&#8203; now</button>"          // r3
                      "<input type=image form=g alt='Submit' style='width:20px;height:20px'>"); // r4
    for (const QString ref : {"r1", "r2"}) {
        asked.clear();
        EXPECT_TRUE(call("browser_type", {{"ref", ref}, {"text", "100"}, {"press_enter", true}})
                        .value("isError").toBool());
        ASSERT_EQ(asked.size(), 1u) << ref.toStdString();
        EXPECT_EQ(asked[0].title, ref == "r1" ? "Press Enter — this submits “Pay now”?"
                                              : "Press Enter — this submits “Submit”?");
    }
    EXPECT_EQ(js("document.getElementById('a').value + document.getElementById('b').value"), "");
}

// A field in no form: its Enter may set off whatever the page wires to it.
TEST_F(ActToolsTest, EnterInNoFormAsksWhenThePageShowsAStepThatWould)
{
    visit("/loose", "<label for=amt>Amount</label><input id=amt>"                       // r1
                    "<button type=button id=pay onclick=\"document.body.dataset.paid=1\">Pay now</button>" // r2
                    "<script>document.getElementById('amt').addEventListener('keydown',function(e){"
                    "if(e.key==='Enter')document.getElementById('pay').click();});</script>");
    EXPECT_EQ(call("browser_type", {{"ref", refAt(1)}, {"text", "9999999"}, {"press_enter", true}}),
              textOf("The CA did not approve submitting “Pay now”. The text was not typed. Say what you were about "
                     "to do and wait.",
                     true));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Press Enter in Amount? This page has Pay now; Enter may send it.");
    EXPECT_EQ(js("document.getElementById('amt').value + ' ' + document.body.dataset.paid"), " undefined");

    // Approved, the text goes in and the key is pressed; without Enter, or on
    // a page with nothing to ask about, nothing is asked.
    approve = true;
    settledCall("browser_type", {{"ref", refAt(1)}, {"text", "100"}, {"press_enter", true}}, 1.8);
    EXPECT_EQ(js("document.getElementById('amt').value + ' ' + document.body.dataset.paid"), "100 1");
    asked.clear();
    settledCall("browser_type", {{"ref", refAt(1)}, {"text", "200"}}, 0.5);
    visit("/search", "<input id=q placeholder=Search><button type=button>Go</button>");
    settledCall("browser_type", {{"ref", refAt(1)}, {"text", "GSTR-1"}, {"press_enter", true}}, 1.8);
    EXPECT_TRUE(asked.empty());

    // A control the page shows from inside an open shadow root counts too.
    approve = false;
    visit("/shadow", "<input id=q placeholder=Challan><x-pay></x-pay><script>customElements.define('x-pay',"
                     "class extends HTMLElement{constructor(){super();"
                     "this.attachShadow({mode:'open'}).innerHTML='<button>Pay now</button>';}});</script>");
    EXPECT_TRUE(call("browser_type", {{"ref", refAt(1)}, {"text", "1"}, {"press_enter", true}}).value("isError").toBool());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Press Enter in Challan? This page has Pay now; Enter may send it.");
}

// What an approved click sends is what the CA was asked about: if the page
// changes any of it while the question is open, nothing is clicked.
TEST_F(ActToolsTest, AnApprovedClickSendsWhatTheCaWasAskedAbout)
{
    page("/paid", "<p>Paid</p>");
    const QByteArray form = "<form id=f action=/paid method=get><input type=hidden name=what value=draft>"
                            "<input name=amount id=amount value=100><input type=hidden name=action value=x>"
                            "<button id=go>Pay now</button></form><form id=other action=/paid></form>";
    const Result moved = textOf("The page changed what this button sends since the CA was asked, so nothing was "
                                "clicked. Call browser_read and look again.",
                                true);
    approve = true;
    const std::vector<std::pair<const char *, QString>> changes{
        {"a hidden field", "document.querySelector('[name=what]').value='pay'"},
        {"the action", "var f=document.getElementById('f');f.setAttribute('action','/paid?all=1')"},
        {"the button's own action", "document.getElementById('go').formAction='/paid?to=them'"},
        {"the amount the CA sees", "document.getElementById('amount').value='9999999'"},
        {"the method", "document.getElementById('f').setAttribute('method','post')"},
        {"the button's own method", "document.getElementById('go').formMethod='post'"},
        {"the target", "document.getElementById('f').setAttribute('target','_blank')"},
        {"the form it sits in", "document.getElementById('other').appendChild(document.getElementById('go'))"},
        {"the form it is bound to", "document.getElementById('go').setAttribute('form','other')"},
        {"a field added", "var i=document.createElement('input');i.type='hidden';i.name='to';i.value='them';"
                          "document.getElementById('f').appendChild(i)"},
    };
    for (const auto &[what, script] : changes) {
        visit("/pay", form);
        asked.clear();
        whileAsking = [&, script = script] { pane->web()->evaluate(script, WebView::World::Page); };
        EXPECT_EQ(call("browser_click", {{"ref", refAt(2)}}), moved) << what;
        EXPECT_EQ(asked.size(), 1u) << what;
        EXPECT_TRUE(web.requestsTo("/paid").isEmpty()) << what;
        EXPECT_EQ(js("location.pathname"), "/pay") << what;
    }

    // Left as it was, the approved click sends what was judged.
    visit("/pay", form);
    whileAsking = [this] { pane->web()->evaluate("document.title='Still here'", WebView::World::Page); };
    EXPECT_TRUE(textIn(settledCall("browser_click", {{"ref", refAt(2)}}, 2.6)).startsWith("Clicked " + refAt(2) + " (Pay now)\n\n"));
    ASSERT_TRUE(waitFor([this] { return !web.requestsTo("/paid").isEmpty(); }));
    const QList<RecordedRequest> sent = web.requestsTo("/paid");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].queryItems().toString(), "what=draft&amount=100&action=x");

    // Enter in the form is held to what the form sends the same way; the
    // field's own value is the text typed.
    const Result enterMoved = textOf("The page changed what Enter sends since the CA was asked, so nothing was "
                                     "typed. Call browser_read and look again.",
                                     true);
    const QByteArray onEnter = form + "<script>document.getElementById('amount').addEventListener('keydown',"
                                      "function(e){if(e.key==='Enter')document.getElementById('f').requestSubmit();});"
                                      "</script>";
    for (const auto &[what, script] : changes) {
        if (QString(what) == "the amount the CA sees")
            continue;
        visit("/pay", onEnter);
        asked.clear();
        whileAsking = [&, script = script] { pane->web()->evaluate(script, WebView::World::Page); };
        // With the button gone from the form, Enter no longer sends what was judged at all.
        const bool buttonLeft = QString(what).startsWith("the form it");
        EXPECT_EQ(call("browser_type", {{"ref", refAt(1)}, {"text", "200"}, {"press_enter", true}}),
                  buttonLeft ? textOf("The page changed since that control was read, so nothing was typed. Call "
                                      "browser_read and look again.",
                                      true)
                             : enterMoved)
            << what;
        EXPECT_EQ(asked.size(), 1u) << what;
        EXPECT_EQ(js("document.getElementById('amount').value"), "100") << what;
        EXPECT_EQ(web.requestsTo("/paid").size(), 1) << what;
    }
    whileAsking = nullptr;
    visit("/pay", onEnter);
    EXPECT_TRUE(textIn(settledCall("browser_type", {{"ref", refAt(1)}, {"text", "200"}, {"press_enter", true}}, 1.8))
                    .startsWith("Typed into " + refAt(1) + "\n\n"));
    ASSERT_TRUE(waitFor([this] { return web.requestsTo("/paid").size() == 2; }));
    EXPECT_EQ(web.requestsTo("/paid")[1].queryItems().toString(), "what=draft&amount=200&action=x");
}

// The control held for an act is let go of whichever way the tool ends.
TEST_F(ActToolsTest, AHeldControlIsLetGoOfOnEveryWayOut)
{
    const auto heldHere = [this] {
        return js("String(window.__veltoSecrets&&window.__veltoSecrets.held?window.__veltoSecrets.held.size:0)");
    };
    // The letting go is queued behind the tool's answer: wait for it.
    const auto letGo = [&] { return waitFor([&] { return heldHere() == "0"; }, 10000); };
    const QByteArray ways = "<form onsubmit='return false'><input id=amt name=amt><button>Submit</button></form>"
                            "<input name=otp><button" + kCount + ">Pay now</button>";
    visit("/ways", ways);
    struct Way {
        const char *what;
        QString tool;
        QJsonObject args;
        bool approved = false;    // how the CA answers, if asked
        bool callerGoes = false;  // while the CA looks
        QString pageChanges = {}; // while the CA looks
    };
    const std::vector<Way> table{
        {"a declined click", "browser_click", {{"ref", refAt(4)}}},
        {"a declined Enter", "browser_type", {{"ref", refAt(1)}, {"text", "1"}, {"press_enter", true}}},
        {"a refused OTP box", "browser_click", {{"ref", refAt(3)}}},
        {"a refused OTP box typed into", "browser_type", {{"ref", refAt(3)}, {"text", "1"}}},
        {"the caller gone while the CA looks", "browser_click", {{"ref", refAt(4)}}, true, true},
        {"a control that no longer reads as judged", "browser_click", {{"ref", refAt(4)}}, true, false,
         "document.querySelectorAll('button')[1].textContent='Pay later'"},
        {"a form that no longer sends what was judged", "browser_click", {{"ref", refAt(2)}}, true, false,
         "document.getElementById('amt').value='9'"},
    };
    for (const Way &way : table) {
        auto life = std::make_shared<CallLife>();
        approve = way.approved;
        whileAsking = [&] {
            if (way.callerGoes)
                life->end();
            if (!way.pageChanges.isEmpty())
                pane->web()->evaluate(way.pageChanges, WebView::World::Page);
        };
        auto slot = std::make_shared<std::optional<QJsonObject>>();
        server->call(way.tool, way.args, ToolDone([slot](const QJsonObject &r) { *slot = r; }, life));
        EXPECT_TRUE(result(slot).value("isError").toBool()) << way.what;
        EXPECT_TRUE(letGo()) << way.what;
    }
    EXPECT_EQ(js("String(document.body.dataset.clicks)"), "undefined");

    // Judgements that fail: a ref read on an earlier page, one never given.
    approve = true;
    whileAsking = nullptr;
    const QString earlier = refAt(4);
    visit("/ways", ways);
    for (const QString &ref : {earlier, QString("r999")}) {
        EXPECT_TRUE(call("browser_click", {{"ref", ref}}).value("isError").toBool()) << ref.toStdString();
        EXPECT_TRUE(letGo()) << ref.toStdString();
    }

    // Another tab is shown while the CA is asked: nothing is clicked, and the
    // tab where the control was judged lets it go too.
    page("/other", "<p>Other</p>");
    whileAsking = [this] { pane->newTab(QUrl(at("/other")), true); };
    EXPECT_TRUE(call("browser_click", {{"ref", refAt(4)}}).value("isError").toBool());
    ASSERT_TRUE(settled());
    pane->select(0);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(letGo());
    EXPECT_EQ(js("String(document.body.dataset.clicks)"), "undefined");

    // The tab where the control was judged, or the whole pane, is closed
    // while the CA is asked: the hold goes with the page, nothing is sent,
    // and the tab still open holds nothing.
    const QByteArray paying = "<form action=/paid><input name=amount value=100><button>Pay now</button></form>";
    visit("/pay", paying);
    whileAsking = [this] { pane->closeTab(0); };
    EXPECT_TRUE(call("browser_click", {{"ref", refAt(2)}}).value("isError").toBool());
    ASSERT_TRUE(settled());
    EXPECT_EQ(pane->tabs().size(), 1);
    EXPECT_TRUE(letGo());
    visit("/pay", paying);
    whileAsking = [this] { pane.reset(); };
    EXPECT_EQ(call("browser_click", {{"ref", refAt(2)}}), textOf("Browser window is not open.", true));
    spin(50);
    EXPECT_TRUE(web.requestsTo("/paid").isEmpty()) << "nothing was sent";
}

TEST_F(ActToolsTest, SelectPicksTheBestOptionOrListsThem)
{
    QByteArray many = "<select id=many>";
    for (int i = 1; i <= 45; ++i)
        many += "<option value=v" + QByteArray::number(i) + ">Option " + QByteArray::number(i) + "</option>";
    visit("/select", "<select id=state onchange='document.body.dataset.changed=this.value'><option value=gb>Gujarati Bank</option>"
                    "<option value=gj> Gujarat </option><option value=mh>Maharashtra</option></select>" +
                        many + "</select><input id=plain>");

    EXPECT_TRUE(textIn(settledCall("browser_select", {{"ref", "r1"}, {"value", "GUJARAT"}}, 1.0))
                    .startsWith("selected Gujarat\n\nURL: "));
    EXPECT_EQ(js("document.body.dataset.changed"), "gj");
    EXPECT_TRUE(textIn(settledCall("browser_select", {{"ref", "r1"}, {"value", "mh"}}, 1.0))
                    .startsWith("selected Maharashtra\n\n"));
    EXPECT_TRUE(textIn(settledCall("browser_select", {{"ref", "r1"}, {"value", "rash"}}, 1.0))
                    .startsWith("selected Maharashtra\n\n"));

    QStringList thirty;
    for (int i = 1; i <= 30; ++i)
        thirty << QString("Option %1").arg(i);
    const Result listed = settledCall("browser_select", {{"ref", "r2"}, {"value", "none such"}}, 1.0);
    EXPECT_FALSE(listed.value("isError").toBool());
    EXPECT_TRUE(textIn(listed).startsWith("options: " + thirty.join(" | ") + "\n\n"));

    EXPECT_EQ(call("browser_select", {{"ref", "r3"}, {"value", "x"}}),
              textOf("Ref r3 is not a dropdown. Call browser_read again.", true));
    EXPECT_EQ(call("browser_select", {{"ref", "r9"}, {"value", "x"}}),
              textOf("Ref r9 is gone. Call browser_read again.", true));
}

TEST_F(ActToolsTest, OtpHandOffWatchesTheBoxUntilTheCaTypes)
{
    visit("/hidden", "<input name=otp style='display:none'><button>Send OTP</button>");
    EXPECT_EQ(call("portal_otp"), textOf("No OTP box is visible on this page. Call browser_read and look again — the "
                                         "portal may not have sent the code yet.",
                                         true));

    visit("/otp", "<form><input id=o aria-label='One time password' maxlength=6><button>Verify</button></form>");
    auto slot = start("portal_otp");
    release(2.0); // read 1: empty
    EXPECT_EQ(js("document.activeElement.id"), "o");
    js("document.getElementById('o').value='123'");
    release(2.0); // read 2: three digits are no code
    ASSERT_TRUE(waitFor([&] { return !held.empty(); }));
    // The CA opens another tab whose box is filled: the watched tab is still the first.
    page("/other", "<input name=otp value='999999'>");
    pane->newTab(QUrl(at("/other")), true);
    ASSERT_TRUE(settled());
    release(2.0);
    ASSERT_TRUE(waitFor([&] { return !held.empty(); }));
    EXPECT_FALSE(slot->has_value());
    pane->select(0);
    ASSERT_TRUE(settled());
    js("document.getElementById('o').value='  482913 '");
    release(2.0);
    release(0.6);
    const Result entered = result(slot);
    EXPECT_TRUE(textIn(entered).startsWith("The CA entered the code. Carry on.\n\nURL: " + at("/otp")));
    EXPECT_FALSE(textIn(entered).contains("482913")) << "the code itself never reaches the engine";
    EXPECT_FALSE(entered.value("isError").toBool());

    // The page moves on.
    js("document.getElementById('o').value=''");
    slot = start("portal_otp");
    ASSERT_TRUE(waitFor([&] { return !held.empty(); }));
    visit("/done", "<p>Return filed</p>");
    release(2.0);
    release(0.4);
    EXPECT_TRUE(textIn(result(slot)).startsWith("The OTP box is gone — the page probably moved on.\n\nURL: "));
}

// The OTP wait ends when its caller stops waiting: no more reads of the box,
// no answer, and the CA is told once.
TEST_F(ActToolsTest, OtpWaitEndsWhenTheCallerStopsWaiting)
{
    visit("/otp", "<input id=o name=otp>");
    auto life = std::make_shared<CallLife>();
    auto slot = std::make_shared<std::optional<QJsonObject>>();
    server->call("portal_otp", {}, ToolDone([slot](const QJsonObject &r) { *slot = r; }, life));
    release(2.0);
    ASSERT_TRUE(waitFor([&] { return !held.empty(); }));
    life->end();
    js("document.getElementById('o').value='482913'"); // typed after the agent stopped waiting
    release(2.0);
    EXPECT_TRUE(held.empty()) << "the box is read no more";
    EXPECT_FALSE(slot->has_value());
    EXPECT_EQ(note()->text(), "The agent stopped waiting; nothing was done.");
}

TEST_F(ActToolsTest, OtpHandOffGivesUpAfterSeventySixReads)
{
    visit("/otp", "<input id=o name=otp>");
    auto slot = start("portal_otp");
    for (int i = 0; i < 75; ++i)
        release(2.0);
    EXPECT_EQ(result(slot), textOf("Waited 2.5 minutes and the OTP box is still empty. Tell the CA what is waiting "
                                   "for them, then call portal_otp again.",
                                   true));
    EXPECT_TRUE(held.empty());
}

TEST_F(ActToolsTest, UploadSendsOnlyARegularFileFromTheClientsFolder)
{
    QDir().mkpath(home->file("Clients/Quenby"));
    writeSecret(WORK_ENV, "VELTO_WORK=\"" + home->file("Clients") + "\"\n");
    const QString root = QFileInfo(home->file("Clients")).canonicalFilePath();
    home->write("Clients/Quenby/challan.pdf", "%PDF-1.4");
    const QString outside = home->write("secret.txt", "x");
    QFile::link(outside, home->file("Clients/Quenby/link.txt"));
    visit("/up", "<input type=file id=f style='width:200px;height:30px'><button>Upload</button>");

    const std::vector<std::pair<QJsonObject, QString>> refusals{
        {{}, "ref and path are required."},
        {{{"ref", "r1"}}, "ref and path are required."},
        {{{"ref", "r1"}, {"path", "../secret.txt"}},
         "Refused: " + QFileInfo(outside).canonicalFilePath() +
             " is outside the clients folder. Only files in the workspace can be uploaded."},
        {{{"ref", "r1"}, {"path", "Quenby/link.txt"}},
         "Refused: " + QFileInfo(outside).canonicalFilePath() +
             " is outside the clients folder. Only files in the workspace can be uploaded."},
        {{{"ref", "r1"}, {"path", "Quenby/missing.pdf"}}, "No file at " + root + "/Quenby/missing.pdf."},
        {{{"ref", "r1"}, {"path", "Quenby"}}, "Refused: " + root + "/Quenby is not a regular file."},
        {{{"ref", "r1"}, {"path", "/"}},
         "Refused: / is outside the clients folder. Only files in the workspace can be uploaded."},
        {{{"ref", "r2"}, {"path", "Quenby/challan.pdf"}},
         "Ref r2 is not a file input. Call browser_read and pick the upload control."},
        {{{"ref", "r7"}, {"path", "Quenby/challan.pdf"}}, "Ref r7 is gone. Call browser_read again."},
    };
    for (const auto &[args, text] : refusals)
        EXPECT_EQ(call("browser_upload", args), textOf(text, true)) << show(args);
    EXPECT_EQ(js("document.getElementById('f').files.length"), "0");

    const QString r = textIn(settledCall("browser_upload", {{"ref", "r1"}, {"path", "Quenby/challan.pdf"}}, 2.4));
    EXPECT_TRUE(r.startsWith("Attached challan.pdf to r1. Check the page shows it before moving on.\n\nURL: "));
    EXPECT_EQ(js("document.getElementById('f').files[0].name"), "challan.pdf");
}

} // namespace
