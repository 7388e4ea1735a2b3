// The five e-invoice tools: their descriptors, answers and refusals, and the
// CA's approval of every report and cancellation.
#include "EInvoiceFixture.h"
#include "ToolRun.h"

#include <QFile>
#include <QFileInfo>

using TestKit::DialogAnswers;

namespace {

// The exact refusal that every e-invoice tool except einvoice_connect gives while no connection
// record exists. The tests compare it word for word, so any change to the tool's wording has to be
// made here too.
const QString kNotSetUp = QStringLiteral(
    "e-invoicing is not set up. The CA registers for API access against their own GSTIN on the e-invoice portal (or "
    "through their GSP), then connects it with einvoice_connect: GSTIN, the API user name and password, the client id "
    "and secret, and NIC's public key. It starts on NIC's sandbox — production has to be asked for by name.");
// A single message covers every kind of bad connect argument. A test therefore cannot tell from
// the text which field was refused, and the cases below rely only on it being this one sentence.
const QString kConnectNeeds = QStringLiteral(
    "gstin (15 characters), username, password, client_id, client_secret and nic_public_key (PEM) are all required.");

// A minimal invoice used two ways: as the payload expected at the IRP and as the JSON shown in the
// CA's dialog. The slash in its document number lets the dialog test check that the invoice is
// shown as it is.
const QJsonObject kInvoice{{"Version", "1.1"},
                           {"DocDtls", QJsonObject{{"Typ", "INV"}, {"No", "INV/0042"}, {"Dt", "10/12/2026"}}},
                           {"ValDtls", QJsonObject{{"TotInvVal", 118000}}}};

// Reads what einvoice_connect put in the keyring under the tools' service name for one account.
// "(none)" stands for an absent item, so a refusal leaves this text in place of a stored value.
QString secretOf(const char *account)
{
    return SecretStore::get(EInvoiceTools::SERVICE, account).value_or("(none)");
}

// An empty subclass, so these tests get their own name while using the fixture's run, connectTo,
// credentials, irp and home members.
class EInvoiceToolsTest : public EInvoiceTest {};

// Checks the set of names used for dispatch and, separately, the order in which the definitions
// are listed. It also checks the schema parts that steer the agent: connect's required fields and
// environment enum, no required list for get, and cancel's reason codes given as strings.
TEST_F(EInvoiceToolsTest, DescribesFiveToolsInOrder)
{
    EXPECT_EQ(EInvoiceTools::names(), (QSet<QString>{"einvoice_status", "einvoice_connect", "einvoice_get",
                                                     "einvoice_generate", "einvoice_cancel"}));
    // The array is walked in order, so the names list compared below reflects the definition order
    // and not just the membership.
    const QJsonArray defs = EInvoiceTools::definitions(&Tool::obj);
    QStringList names;
    for (const QJsonValue &d : defs)
        names << d["name"].toString();
    EXPECT_EQ(names, (QStringList{"einvoice_status", "einvoice_connect", "einvoice_get", "einvoice_generate",
                                  "einvoice_cancel"}));
    // status takes no arguments, so its schema is an object with empty properties.
    EXPECT_EQ(defs[0]["inputSchema"], (QJsonObject{{"type", "object"}, {"properties", QJsonObject()}}));
    EXPECT_EQ(defs[1]["description"],
              "Set up e-invoicing with the firm's own IRP API credentials. The password, client secret and NIC public "
              "key go to the system keyring. Ask the CA for these — never invent them. Defaults to NIC's sandbox; "
              "production must be asked for by name.");
    EXPECT_EQ(defs[1]["inputSchema"]["required"],
              (QJsonArray{"gstin", "username", "password", "client_id", "client_secret", "nic_public_key"}));
    EXPECT_EQ(defs[1]["inputSchema"]["properties"]["environment"],
              (QJsonObject{{"type", "string"},
                           {"description", "sandbox unless the CA says production"},
                           {"enum", QJsonArray{"sandbox", "production"}}}));
    // get has no required list because either an irn or the three document fields will do. The
    // tool checks which one was given, as GetFallsBackToTheDocumentOrAsksForOne shows.
    EXPECT_FALSE(defs[2]["inputSchema"].toObject().contains("required"));
    EXPECT_EQ(defs[3]["inputSchema"]["properties"]["invoice"]["type"], "object");
    EXPECT_EQ(defs[4]["inputSchema"]["properties"]["reason_code"]["enum"], (QJsonArray{"1", "2", "3", "4"}));
    EXPECT_EQ(defs[4]["inputSchema"]["required"], (QJsonArray{"irn", "reason_code"}));
}

// Without a record, each tool but connect refuses before touching the network. generate is called
// without an invoice, so the not-set-up check has to come before argument checks, or it would
// complain about the missing invoice instead. An unknown name gets its own error, and the fake IRP
// must see no request at all.
TEST_F(EInvoiceToolsTest, WithoutARecordEveryToolButConnectSaysHowToSetUp)
{
    for (const char *name : {"einvoice_status", "einvoice_get", "einvoice_generate", "einvoice_cancel"}) {
        const ToolAnswer a = run(name, {{"irn", "x"}, {"reason_code", "1"}});
        EXPECT_EQ(a.text, kNotSetUp) << name;
        EXPECT_TRUE(a.isError) << name;
    }
    const ToolAnswer unknown = run("einvoice_delete");
    EXPECT_EQ(unknown.text, "Unknown e-invoice tool: einvoice_delete");
    EXPECT_TRUE(unknown.isError);
    EXPECT_TRUE(irp->server.requests().isEmpty());
}

TEST_F(EInvoiceToolsTest, ConnectStoresTheSecretsApartFromTheRecord)
{
    // Starts from the fixture's full argument set with no environment named. The padded values
    // check that gstin, username and client_id are trimmed, including tab and no-break space, and
    // that gstin is upper-cased. The password is stored exactly as given, spaces included.
    QJsonObject args = credentials("");
    args["gstin"] = " \t29aaach1234k1z5\u00a0";
    args["username"] = "  velto_api ";
    args["client_id"] = "\tAAACH29TXPV2ZR5 ";
    args["password"] = " spaced pass ";
    const ToolAnswer a = run("einvoice_connect", args);
    ASSERT_FALSE(a.isError) << a.text.toStdString();
    // The answer echoes the normalised GSTIN and the fake IRP's endpoint. With no environment
    // named, the default is sandbox.
    EXPECT_EQ(a.json(), (QJsonObject{{"connected", "29AAACH1234K1Z5"},
                                     {"environment", "sandbox"},
                                     {"endpoint", irp->base()},
                                     {"note", "NIC's sandbox. Run a real invoice through it before switching to production."}}));

    // The record on disk holds only the five non-secret keys; QJsonObject returns keys sorted,
    // hence the alphabetical list. The raw file bytes are also searched for the password, the
    // client secret and the PEM marker, so none of them may land in the file even under another
    // key.
    const QByteArray file = TestKit::readFile(VELTO_HOME + "/einvoice.json");
    const QJsonObject record = QJsonDocument::fromJson(file).object();
    EXPECT_EQ(record.keys(), (QStringList{"clientId", "environment", "gstin", "updated", "username"}));
    EXPECT_EQ(record["gstin"], "29AAACH1234K1Z5");
    EXPECT_EQ(record["username"], "velto_api");
    EXPECT_EQ(record["clientId"], "AAACH29TXPV2ZR5");
    // updated is in seconds since the epoch. A 60-second window keeps the check from depending on
    // how long the run took.
    EXPECT_NEAR(record["updated"].toDouble(), QDateTime::currentMSecsSinceEpoch() / 1000.0, 60);
    for (const char *secret : {"spaced pass", "cs-9f8e7d6c5b4a", "BEGIN PUBLIC KEY"})
        EXPECT_FALSE(file.contains(secret)) << secret;

    // Each secret goes to its own keyring account. The password keeps its surrounding spaces,
    // unlike the trimmed fields in the record.
    EXPECT_EQ(secretOf("password"), " spaced pass ");
    EXPECT_EQ(secretOf("client_secret"), "cs-9f8e7d6c5b4a");
    EXPECT_EQ(secretOf("nic_public_key"), QString::fromLatin1(irp->rsa().publicPem));
    // The tool's reply text must not echo the secrets either.
    EXPECT_FALSE(a.text.contains("cs-9f8e7d6c5b4a") || a.text.contains("spaced pass"));
    // Connecting tries nothing against the IRP.
    EXPECT_TRUE(irp->server.requests().isEmpty());

    // status reads the record back: the same GSTIN, environment and endpoint as connect returned,
    // with a note worded for the sandbox.
    const ToolAnswer status = run("einvoice_status");
    EXPECT_FALSE(status.isError);
    EXPECT_EQ(status.json(), (QJsonObject{{"gstin", "29AAACH1234K1Z5"},
                                          {"environment", "sandbox"},
                                          {"endpoint", irp->base()},
                                          {"note", "Pointed at NIC's sandbox. Nothing here has any legal effect."}}));
}

// Only the exact lower-case string "production" selects the live IRP. A capitalised word, a
// boolean true or any other word falls back to sandbox rather than failing. Choosing live changes
// both connect's note and status's environment and note.
TEST_F(EInvoiceToolsTest, OnlyProductionByNameIsLive)
{
    for (const QJsonValue &environment : {QJsonValue("Production"), QJsonValue(true), QJsonValue("live")}) {
        QJsonObject args = credentials("");
        args["environment"] = environment;
        EXPECT_EQ(run("einvoice_connect", args).json()["environment"], "sandbox");
    }
    const ToolAnswer live = run("einvoice_connect", credentials("production"));
    EXPECT_EQ(live.json()["note"], "Live IRP. This connector has never been run against one — try the sandbox first.");
    const ToolAnswer status = run("einvoice_status");
    EXPECT_EQ(status.json()["environment"], "production");
    EXPECT_EQ(status.json()["note"], "Pointed at the live IRP. An IRN generated here is real.");
}

TEST_F(EInvoiceToolsTest, ConnectRefusesIncompleteCredentialsAndStoresNothing)
{
    // Each case changes one field of an otherwise valid argument set.
    struct Case {
        const char *key;
        QJsonValue value;
    };
    // 14 and 16 characters bracket the required 15. A number, a blank string after trimming and an
    // absent key are all refused the same way as a bad value. CR or LF inside a value that is
    // later sent as a header is refused at connect.
    const QList<Case> cases{
        {"gstin", "29AAACH1234K1Z"},            // 14 characters
        {"gstin", "29AAACH1234K1Z55"},          // 16
        {"gstin", QJsonValue(29)},              // not text
        {"gstin", "29AAACH1234\r\nZ5"},         // a line break would split the header
        {"username", "   "},
        {"password", ""},
        {"client_id", QJsonValue()},
        {"client_secret", ""},
        {"client_secret", "cs\nX-Other: 1"},
        {"nic_public_key", "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA"},  // no "-----"
    };
    for (const Case &c : cases) {
        QJsonObject args = credentials();
        // QJsonValue() is Null, so the client_id case tests a missing key rather than an explicit
        // null.
        if (c.value.isNull())
            args.remove(c.key);
        else
            args[c.key] = c.value;
        const ToolAnswer a = run("einvoice_connect", args);
        EXPECT_EQ(a.text, kConnectNeeds) << c.key;
        EXPECT_TRUE(a.isError);
    }
    // After every refusal there is neither a record nor a keyring password. Validation therefore
    // finishes before anything is stored.
    EXPECT_FALSE(QFileInfo::exists(VELTO_HOME + "/einvoice.json"));
    EXPECT_EQ(secretOf("password"), "(none)");
}

TEST_F(EInvoiceToolsTest, ConnectSaysSoWhenTheKeyringOrTheFileFails)
{
    // The keyring refuses the second item: the first stays, no record is written.
    const auto realSet = SecretStore::set;
    // The stub refuses only the client_secret account, and earlier items go in normally. The tool
    // must report failure and write no record even though part of the credentials already reached
    // the keyring.
    SecretStore::set = [realSet](const QString &s, const QString &a, const QString &v) {
        return a == "client_secret" ? false : realSet(s, a, v);
    };
    ToolAnswer a = run("einvoice_connect", credentials());
    // The real setter is put back straight after the call, before any check, so later steps and
    // tests use the real keyring.
    SecretStore::set = realSet;
    EXPECT_EQ(a.text, "Could not put the credentials in the system keyring, so nothing was connected.");
    EXPECT_TRUE(a.isError);
    EXPECT_FALSE(QFileInfo::exists(VELTO_HOME + "/einvoice.json"));

    // The record cannot be written: no "connected", and an old record stays.
    connectTo();
    const QByteArray before = TestKit::readFile(VELTO_HOME + "/einvoice.json");
    const auto realPath = EInvoiceTools::indexPath;
    // Points the record path into a folder that does not exist, so the write fails. The tool must
    // then answer with an error and not report connected.
    EInvoiceTools::indexPath = [this] { return home->file("no-such-folder/einvoice.json"); };
    a = run("einvoice_connect", credentials("production"));
    EInvoiceTools::indexPath = realPath;
    EXPECT_EQ(a.text, "Could not save the connection.");
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(TestKit::readFile(VELTO_HOME + "/einvoice.json"), before);
}

// The irn is trimmed and percent-encoded as a single path segment. Slashes, "?", "#" and spaces
// are encoded, so the value cannot leave /Invoice/irn/ or add a query, and the query stays empty
// in every case.
TEST_F(EInvoiceToolsTest, GetByIrnSendsItAsOnePathSegment)
{
    connectTo();
    // Every request in this test gets the same reply. Each case then succeeds and differs only in
    // the request path.
    irp->onCall([this](const FakeIrp::Request &, const std::optional<QJsonObject> &) {
        return irp->sealed(QJsonObject{{"Irn", "a1b2"}, {"Status", "ACT"}, {"SignedQRCode", "eyJ/x"}});
    });
    struct Case {
        QString irn;
        QString path;
    };
    for (const Case &c : {Case{"  a1b2c3\t", "/eivital/v1.04/Invoice/irn/a1b2c3"},
                          Case{"../../auth?x=1#y", "/eivital/v1.04/Invoice/irn/..%2F..%2Fauth%3Fx%3D1%23y"},
                          Case{"with space", "/eivital/v1.04/Invoice/irn/with%20space"}}) {
        // Requests are cleared per case, so calls() holds only that case's single GET.
        irp->server.clearRequests();
        const ToolAnswer a = run("einvoice_get", {{"irn", c.irn}});
        EXPECT_FALSE(a.isError) << a.text.toStdString();
        const auto calls = irp->calls();
        ASSERT_EQ(calls.size(), 1) << c.irn.toStdString();
        EXPECT_EQ(calls[0].method, "GET");
        EXPECT_EQ(calls[0].path, c.path);
        EXPECT_EQ(calls[0].query, "");
    }
    // A segment of dots would be folded into the path above it.
    irp->server.clearRequests();
    // "." and ".." (after trimming) are refused without any request. The server's list stays empty
    // because it was cleared just before this loop.
    for (const char *dots : {".", " .. "}) {
        const ToolAnswer a = run("einvoice_get", {{"irn", dots}});
        EXPECT_EQ(a.text, "That irn is not an IRN: it is only dots.");
        EXPECT_TRUE(a.isError);
    }
    EXPECT_TRUE(irp->server.requests().isEmpty());

    // The IRP's object as it gave it, slashes unescaped.
    const ToolAnswer a = run("einvoice_get", {{"irn", "a1b2"}});
    // The answer is the IRP's object unchanged. Its text keeps "/" inside SignedQRCode unescaped.
    EXPECT_EQ(a.json(), (QJsonObject{{"Irn", "a1b2"}, {"Status", "ACT"}, {"SignedQRCode", "eyJ/x"}}));
    EXPECT_TRUE(a.text.contains("\"eyJ/x\""));
}

// An irn that is blank after trimming counts as absent, so the three document fields are used
// instead. They go into the query percent-encoded, slashes as %2F, with parameters in alphabetical
// order of their names.
TEST_F(EInvoiceToolsTest, GetFallsBackToTheDocumentOrAsksForOne)
{
    connectTo();
    const ToolAnswer a = run("einvoice_get", {{"irn", "   "},
                                              {"document_type", "INV"},
                                              {"document_number", "INV/0042"},
                                              {"document_date", "10/12/2026"}});
    EXPECT_FALSE(a.isError) << a.text.toStdString();
    const auto calls = irp->calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].path, "/eivital/v1.04/Invoice/irnbydocdetails");
    EXPECT_EQ(calls[0].query, "docdate=10%2F12%2F2026&docnum=INV%2F0042&doctype=INV");

    // Three refused shapes: no arguments, the document fields without a date, and a non-string irn
    // with only a type. None reaches the IRP, since the call count stays at the single request
    // made above.
    for (const QJsonObject &args : {QJsonObject{}, QJsonObject{{"document_type", "INV"}, {"document_number", "1"}},
                                    QJsonObject{{"irn", 5}, {"document_type", "INV"}}}) {
        const ToolAnswer refused = run("einvoice_get", args);
        EXPECT_EQ(refused.text, "Give an irn, or document_type with document_number and document_date.");
        EXPECT_TRUE(refused.isError);
    }
    EXPECT_EQ(irp->calls().size(), 1);
}

// The arguments are checked before the CA is asked. An empty object, or the invoice given as JSON
// text, counts as no invoice. A summary that is blank or missing is refused, so the CA is never
// asked to approve something without a readable description.
TEST_F(EInvoiceToolsTest, GenerateRefusesBeforeAskingTheCa)
{
    connectTo();
    // No dialog hook is installed: any dialog would fail the test.
    struct Case {
        QJsonObject args;
        QString text;
    };
    for (const Case &c : {Case{{{"invoice", QJsonObject()}, {"summary", "  "}}, "invoice is required, in NIC's e-invoice schema."},
                          Case{{{"invoice", "{\"Version\":\"1.1\"}"}, {"summary", "x"}}, "invoice is required, in NIC's e-invoice schema."},
                          Case{{{"invoice", kInvoice}, {"summary", " \t "}}, "summary is required: the CA has to read what they are reporting."},
                          Case{{{"invoice", kInvoice}}, "summary is required: the CA has to read what they are reporting."}}) {
        const ToolAnswer a = run("einvoice_generate", c.args);
        EXPECT_EQ(a.text, c.text);
        EXPECT_TRUE(a.isError);
    }
    EXPECT_TRUE(irp->server.requests().isEmpty());
}

TEST_F(EInvoiceToolsTest, GenerateShowsTheCaTheInvoiceAndADeclineSendsNothing)
{
    connectTo();
    // DialogAnswers supplies the answer for the next confirm dialog and records what was shown. A
    // decline is not an error, and nothing goes to the IRP.
    DialogAnswers dialogs;
    dialogs.confirm(false);
    const ToolAnswer a = run("einvoice_generate", {{"invoice", kInvoice}, {"summary", " Acme Ltd, 100 chairs, ₹1,18,000 "}});
    EXPECT_EQ(a.text, "The CA did not approve it. Nothing was reported to the IRP.");
    EXPECT_FALSE(a.isError);
    EXPECT_TRUE(irp->server.requests().isEmpty());

    ASSERT_EQ(dialogs.shownConfirms.size(), 1u);
    const Dialogs::Confirm &c = dialogs.shownConfirms[0];
    EXPECT_EQ(c.title, "Report this invoice to NIC's sandbox?");
    // The summary is trimmed before it leads the dialog text, and the sandbox warning follows
    // after a blank line.
    EXPECT_EQ(c.text, "Acme Ltd, 100 chairs, ₹1,18,000\n\nThis is NIC's sandbox — it has no legal effect.");
    // The invoice itself in the dialog's box for the exact data.
    EXPECT_EQ(c.detail, QString::fromUtf8(QJsonDocument(kInvoice).toJson()).trimmed());
    // The detail is indented JSON, as QJsonDocument::toJson writes by default, hence the space
    // after the colon in this search.
    EXPECT_TRUE(c.detail.contains("\"No\": \"INV/0042\""));
    EXPECT_EQ(c.approve, "Report it");
    EXPECT_EQ(c.cancel, "Cancel");
    // The style is Critical even on the sandbox.
    EXPECT_EQ(c.style, Dialogs::Style::Critical);
}

// The CA's approval lives as long as its call: nobody answering for ten
// minutes, or the caller going while the CA looks, sends nothing to the IRP.
TEST_F(EInvoiceToolsTest, AQuestionNobodyAnswersSendsNothing)
{
    connectTo();
    const struct {
        const char *tool;
        QJsonObject args;
        const char *unanswered;
    } cases[] = {
        {"einvoice_generate", {{"invoice", kInvoice}, {"summary", "Acme Ltd, 100 chairs"}},
         "The CA did not answer within 10 minutes. Nothing was reported to the IRP."},
        {"einvoice_cancel", {{"irn", "e7f1c0ffee"}, {"reason_code", "2"}},
         "The CA did not answer within 10 minutes. Nothing was cancelled."},
    };
    // For each of the two tools, both ways of leaving the question open are run.
    for (const auto &c : cases) {
        for (const bool callerGoes : {false, true}) {
            SCOPED_TRACE(std::string(c.tool) + (callerGoes ? ", the caller goes" : ", nobody answers"));
            // callerGoes picks between the caller abandoning the call and the CA's wait running
            // out. Either way the dialog must have been shown once and closed once. The
            // caller-gone message is the same for both tools, while the timeout message names what
            // was not done.
            const ConnectorTest::LeftOpen a =
                ConnectorTest::runLeftOpen(EInvoiceTools::family(), c.tool, c.args, callerGoes);
            EXPECT_EQ(a.reply.text, callerGoes ? "The agent stopped waiting; nothing was done." : c.unanswered);
            EXPECT_TRUE(a.reply.isError);
            EXPECT_EQ(a.shown, 1);
            EXPECT_EQ(a.closed, 1);
        }
    }
    EXPECT_TRUE(irp->server.requests().isEmpty());
}

// In production the note and the dialog title change. The IRP's AckNo stays a JSON number in the
// answer. A reply without SignedQRCode gives an empty signed_qr rather than a missing key.
TEST_F(EInvoiceToolsTest, GenerateReportsTheApprovedInvoiceAndAnswersItsIrn)
{
    connectTo("production");
    std::optional<QJsonObject> received;
    // Keeps the body the fake IRP received, so it can be compared with kInvoice: the invoice goes
    // out exactly as the CA saw it.
    irp->onCall([&](const FakeIrp::Request &, const std::optional<QJsonObject> &payload) {
        received = payload;
        return irp->sealed(QJsonObject{{"Irn", "e7f1c0ffee"}, {"AckNo", 112610000042.0}, {"AckDt", "2026-12-11 09:15:00"}});
    });
    DialogAnswers dialogs;
    dialogs.confirm(true);
    const ToolAnswer a = run("einvoice_generate", {{"invoice", kInvoice}, {"summary", "Acme Ltd, ₹1,18,000"}});
    ASSERT_FALSE(a.isError) << a.text.toStdString();
    EXPECT_EQ(a.json(), (QJsonObject{{"irn", "e7f1c0ffee"},
                                     {"ack_no", 112610000042.0},
                                     {"ack_date", "2026-12-11 09:15:00"},
                                     {"signed_qr", ""},
                                     {"environment", "production"},
                                     {"note", "Reported to the live IRP. Give the CA the IRN and the QR for the invoice copy."}}));
    EXPECT_TRUE(a.text.contains("112610000042")) << "the number stays a number";

    const auto calls = irp->calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].path, "/eicore/v1.03/Invoice");
    EXPECT_EQ(received, kInvoice);

    ASSERT_EQ(dialogs.shownConfirms.size(), 1u);
    EXPECT_EQ(dialogs.shownConfirms[0].title, "Report this invoice to the LIVE IRP?");
    EXPECT_EQ(dialogs.shownConfirms[0].text,
              "Acme Ltd, ₹1,18,000\n\nThis is real. An IRN can be cancelled only within 24 hours, and not at all once a "
              "return is filed against it.");
    // The detail shown in production is still the invoice JSON.
    EXPECT_TRUE(dialogs.shownConfirms[0].detail.startsWith("{"));
}

// reason_code must be the string "1" to "4" exactly. A number, "5", or " 2" with a leading space
// is refused, because unlike irn it is not trimmed. A blank or missing irn gets the same combined
// message.
TEST_F(EInvoiceToolsTest, CancelChecksItsArgumentsBeforeAskingTheCa)
{
    connectTo();
    for (const QJsonObject &args : {QJsonObject{{"irn", "abc"}, {"reason_code", 2}},
                                    QJsonObject{{"irn", "abc"}, {"reason_code", "5"}},
                                    QJsonObject{{"irn", "abc"}, {"reason_code", " 2"}},
                                    QJsonObject{{"irn", "  "}, {"reason_code", "2"}},
                                    QJsonObject{{"reason_code", "1"}}}) {
        const ToolAnswer a = run("einvoice_cancel", args);
        EXPECT_EQ(a.text, "irn and reason_code (1 duplicate, 2 data entry mistake, 3 order cancelled, 4 other) are required.");
        EXPECT_TRUE(a.isError);
    }
    EXPECT_TRUE(irp->server.requests().isEmpty());
}

// Cancel's dialog has its own title, its own approve button and empty text. The detail is the
// exact body that would be posted: irn trimmed, and "Cancelled by the firm" filled in for the
// missing remarks.
TEST_F(EInvoiceToolsTest, CancelAsksWithItsOwnButtonAndADeclineSendsNothing)
{
    connectTo();
    DialogAnswers dialogs;
    dialogs.confirm(false);
    const ToolAnswer a = run("einvoice_cancel", {{"irn", " e7f1c0ffee "}, {"reason_code", "2"}});
    EXPECT_EQ(a.text, "The CA did not approve the cancellation. The IRN stands.");
    EXPECT_FALSE(a.isError);
    EXPECT_TRUE(irp->server.requests().isEmpty());
    ASSERT_EQ(dialogs.shownConfirms.size(), 1u);
    const Dialogs::Confirm &c = dialogs.shownConfirms[0];
    EXPECT_EQ(c.title, "Cancel this IRN on NIC's sandbox?");
    EXPECT_EQ(c.text, "");
    // The keys appear in sorted order, as QJsonObject keeps them.
    EXPECT_EQ(c.detail, "{\n    \"CnlRem\": \"Cancelled by the firm\",\n    \"CnlRsn\": \"2\",\n    \"Irn\": \"e7f1c0ffee\"\n}");
    EXPECT_EQ(c.approve, "Cancel IRN");
    EXPECT_EQ(c.cancel, "Cancel");
    EXPECT_EQ(c.style, Dialogs::Style::Critical);
}

TEST_F(EInvoiceToolsTest, CancelSendsTheApprovedBodyAndWordsTheOutcome)
{
    connectTo();
    QList<std::optional<QJsonObject>> received;
    // Three canned replies, each taken in turn with takeFirst: a success, a success with an empty
    // object, and a plain JSON refusal with Status "0" and an error list.
    QList<FakeIrp::Reply> replies{
        irp->sealed(QJsonObject{{"Irn", "e7f1c0ffee"}, {"CancelDate", "2026-12-11 10:00:00"}}),
        irp->sealed(QJsonObject{}),
        FakeIrp::Reply::json(QJsonObject{{"Status", "0"},
                                         {"ErrorDetails", QJsonArray{QJsonObject{{"ErrorCode", "9999"},
                                                                                 {"ErrorMessage", "Invoice is not active"}}}}}),
    };
    irp->onCall([&](const FakeIrp::Request &, const std::optional<QJsonObject> &payload) {
        received.append(payload);
        return replies.takeFirst();
    });
    DialogAnswers dialogs;
    // One approval is queued for each of the three runs below.
    for (int i = 0; i < 3; ++i)
        dialogs.confirm(true);

    // An empty remarks string is sent empty, as received[0] shows. A non-string remarks (7 below)
    // is replaced with the default text, as received[1] shows.
    ToolAnswer a = run("einvoice_cancel", {{"irn", "e7f1c0ffee"}, {"reason_code", "1"}, {"remarks", ""}});
    EXPECT_FALSE(a.isError);
    EXPECT_EQ(a.json(), (QJsonObject{{"cancelled", "e7f1c0ffee"}, {"cancelled_at", "2026-12-11 10:00:00"}}));

    a = run("einvoice_cancel", {{"irn", "asked-irn"}, {"reason_code", "4"}, {"remarks", 7}});
    // When the IRP's object lacks Irn and CancelDate, the answer falls back to the irn that was
    // asked for and an empty cancelled_at.
    EXPECT_EQ(a.json(), (QJsonObject{{"cancelled", "asked-irn"}, {"cancelled_at", ""}}));

    a = run("einvoice_cancel", {{"irn", "old-irn"}, {"reason_code", "3"}, {"remarks", "order withdrawn"}});
    // The refusal joins the error code and the error message from ErrorDetails and then adds a
    // hint about the 24-hour limit.
    EXPECT_EQ(a.text, "The IRP refused it: 9999 Invoice is not active An IRN older than 24 hours cannot be cancelled — "
                      "a credit note is the way then.");
    EXPECT_TRUE(a.isError);

    ASSERT_EQ(received.size(), 3);
    EXPECT_EQ(received[0], (QJsonObject{{"Irn", "e7f1c0ffee"}, {"CnlRsn", "1"}, {"CnlRem", ""}}));
    EXPECT_EQ(received[1], (QJsonObject{{"Irn", "asked-irn"}, {"CnlRsn", "4"}, {"CnlRem", "Cancelled by the firm"}}));
    EXPECT_EQ(received[2], (QJsonObject{{"Irn", "old-irn"}, {"CnlRsn", "3"}, {"CnlRem", "order withdrawn"}}));
    // All three cancellations were POSTs to the same cancel path.
    for (const auto &call : irp->calls()) {
        EXPECT_EQ(call.method, "POST");
        EXPECT_EQ(call.path, "/eicore/v1.03/Invoice/Cancel");
    }
}

TEST_F(EInvoiceToolsTest, ToolAnswersNeverCarryTheSecrets)
{
    connectTo();
    // A hostile IRP that puts the credentials it was sent into its refusal.
    irp->onCall([](const FakeIrp::Request &r, const std::optional<QJsonObject> &) {
        return FakeIrp::Reply::json(QJsonObject{
            {"ErrorDetails", QString::fromUtf8("secret " + r.header("client_secret") + " token " + r.header("AuthToken"))}});
    });
    const ToolAnswer a = run("einvoice_get", {{"irn", "x"}});
    EXPECT_TRUE(a.isError);
    // The answer still quotes the refusal, but neither the client secret nor FakeIrp::TOKEN may
    // appear in it. The tool must therefore remove them from the IRP's text before quoting it.
    EXPECT_TRUE(a.text.startsWith("The IRP refused it: secret "));
    EXPECT_FALSE(a.text.contains("cs-9f8e7d6c5b4a"));
    EXPECT_FALSE(a.text.contains(FakeIrp::TOKEN));
}

} // namespace
