// The six books tools: their table, the arguments they read, what each sends
// to each service, and the invoice the CA approves before it is raised.
#include "BooksFixture.h"
#include "ToolRun.h"

using namespace BooksTest;

namespace {

using BooksToolCalls = BooksFixture;

// Pins the tool table that BooksTools::definitions builds: the order of the six entries, exactly
// three keys on each, and the schema fragments an agent relies on. The names must also equal
// BooksTools::names() as a set, so a tool added to one but not the other fails here.
TEST(BooksDefinitions, SixToolsInTheirOrderWithTheirSchemas)
{
    const QJsonArray tools = BooksTools::definitions(&Tool::obj);
    QStringList names;
    for (const QJsonValue &t : tools) {
        names << t["name"].toString();
        // QJsonObject keeps its keys sorted, so the expected list is alphabetical rather than the
        // order in which a tool declares them.
        EXPECT_EQ(t.toObject().keys(), (QStringList{"description", "inputSchema", "name"}));
    }
    EXPECT_EQ(names, (QStringList{"books_connections", "books_connect", "books_contacts", "books_invoices",
                                  "books_accounts", "books_create_invoice"}));
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()), BooksTools::names());

    // books_connections takes no arguments: its schema has an empty properties object and no
    // required list.
    EXPECT_EQ(tools[0]["inputSchema"], (QJsonObject{{"type", "object"}, {"properties", QJsonObject()}}));
    EXPECT_EQ(tools[0]["description"], "The cloud books connected on this computer \u2014 Zoho Books or QuickBooks "
                                       "Online \u2014 and which client each belongs to. Call this before the other "
                                       "books tools.");
    const QJsonObject connect = tools[1]["inputSchema"].toObject();
    // All six connection fields are required. vendor is limited to the two enum values, and
    // client_secret carries a type and no description.
    EXPECT_EQ(connect["required"], (QJsonArray{"client", "vendor", "organisation", "client_id", "client_secret",
                                              "refresh_token"}));
    EXPECT_EQ(connect["properties"]["vendor"], (QJsonObject{{"type", "string"}, {"enum", QJsonArray{"zoho", "quickbooks"}}}));
    EXPECT_EQ(connect["properties"]["client_secret"], (QJsonObject{{"type", "string"}}));
    EXPECT_EQ(tools[3]["inputSchema"]["properties"]["limit"],
              (QJsonObject{{"type", "integer"}, {"description", "default 50, up to 200"}}));
    // books_accounts has no required list, so client is optional, and its description tells the
    // agent when it may be left out.
    EXPECT_EQ(tools[4]["inputSchema"]["properties"]["client"],
              (QJsonObject{{"type", "string"}, {"description", "the client whose books; omit when only one is connected"}}));
    EXPECT_FALSE(tools[4]["inputSchema"].toObject().contains("required"));
    const QJsonObject create = tools[5]["inputSchema"].toObject();
    // Each line item is an object that needs name, quantity and rate. The schema types quantity
    // and rate as numbers, but the tool also accepts numeric strings, as the Zoho invoice test
    // shows.
    EXPECT_EQ(create["required"], (QJsonArray{"customer_id", "line_items"}));
    EXPECT_EQ(create["properties"]["line_items"],
              (QJsonObject{{"type", "array"},
                           {"description", "each with name, quantity and rate"},
                           {"items", QJsonObject{{"type", "object"},
                                                 {"properties", QJsonObject{{"name", QJsonObject{{"type", "string"}}},
                                                                            {"quantity", QJsonObject{{"type", "number"}}},
                                                                            {"rate", QJsonObject{{"type", "number"}}}}},
                                                 {"required", QJsonArray{"name", "quantity", "rate"}}}}}));
}

// Checks the value helpers that the tools apply to arguments: number() parsing, paise() rounding
// to two places, and trimmed() dropping unset entries.
TEST(BooksValues, NumbersAndPaise)
{
    // number() accepts JSON numbers and numeric strings, including exponents ("1e3" gives 1000),
    // and trims a space or tab around them. A trailing newline, a thousands comma, an empty
    // string, a word, "nan", a boolean or null all give nullopt.
    const struct {
        QJsonValue in;
        std::optional<double> out;
    } numbers[] = {
        {150, 150.0},      {2.5, 2.5},          {" 2\t", 2.0},         {"-1.25", -1.25}, {"1,200", std::nullopt},
        {"", std::nullopt}, {"two", std::nullopt}, {"1e3", 1000.0},    {true, std::nullopt},
        {QJsonValue(), std::nullopt}, {"nan", std::nullopt}, {"2\n", std::nullopt},
    };
    // The failure message prints the input as JSON so the failing row can be identified.
    for (const auto &n : numbers)
        EXPECT_EQ(BooksTools::number(n.in), n.out) << QJsonDocument(QJsonArray{n.in}).toJson().toStdString();

    // paise() rounds to two decimals, with halves going away from zero. The cases are the ones
    // plain binary rounding gets wrong: 3 * 1.1 is 3.3000000000000003 and must give 3.3, and 1.005
    // is stored just below 1.005 yet must give 1.01. -1.005 mirrors it to -1.01, 0.004 drops to 0,
    // and 99.995 carries up to 100.
    const std::pair<double, double> money[] = {
        {3 * 1.1, 3.3}, {1.005, 1.01}, {2.675, 2.68}, {-1.005, -1.01}, {1180, 1180}, {0.004, 0}, {99.995, 100},
    };
    for (const auto &[in, out] : money)
        EXPECT_EQ(BooksTools::paise(in), out) << in;

    // trimmed() takes name/optional pairs. An empty optional removes its key, while an optional
    // that holds a JSON null keeps the key with a null value.
    EXPECT_EQ(BooksTools::trimmed({{"a", QJsonValue(1)}, {"b", std::nullopt}, {"c", QJsonValue()}}),
              (QJsonObject{{"a", 1}, {"c", QJsonValue()}}));
}

// books_connections reports client, vendor and organisation for each connection. Unknown tool
// names and an unnamed client among several are refused without any HTTP request.
TEST_F(BooksToolCalls, ConnectionsAreListedWithoutSecretsAndUnknownToolsRefused)
{
    Answer a = run("books_connections");
    EXPECT_FALSE(a.isError);
    // With no connections the answer is plain text, not JSON, and is not marked as an error.
    EXPECT_EQ(a.text, "No cloud books are connected yet. books_connect adds one, with credentials the CA makes in "
                      "their own Zoho or Intuit account.");
    connect(zoho());
    connect(quickbooks());
    a = run("books_connections");
    EXPECT_FALSE(a.isError);
    // The expected objects hold only client, vendor and organisation, so any credential that
    // leaked into the reply would break this equality.
    EXPECT_EQ(a.json(), (QJsonObject{{"connections", QJsonArray{QJsonObject{{"client", "Acme Traders"},
                                                                            {"vendor", "Zoho Books"},
                                                                            {"organisation", "60001"}},
                                                                QJsonObject{{"client", "Bharat Steels"},
                                                                            {"vendor", "QuickBooks Online"},
                                                                            {"organisation", "9130350"}}}}}));

    a = run("books_delete");
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, "Unknown books tool: books_delete");
    // With two books connected and no client given, the tool must name every choice, with its
    // vendor, instead of picking one.
    a = run("books_contacts");
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, "Say whose books: Acme Traders (Zoho Books), Bharat Steels (QuickBooks Online).");
    // None of the refusals above reached the fake server, not even its token endpoint.
    EXPECT_TRUE(server->requests().isEmpty());
}

// per_page is derived from limit. Integral values are clamped into 1..200, while a fractional
// number or a numeric string falls back to 50. Traced: 500 gives 200, 0 and -3 give 1, 25.5 and
// "25" give 50, and 25.0 gives 25 because JSON cannot tell it from 25. books_accounts defaults to
// 100 and passes 150 through.
TEST_F(BooksToolCalls, LimitsAreClampedAndOnlyIntegralNumbersCount)
{
    connect(zoho());
    grant();
    server->on("GET", "/books/v3/contacts", FakeReply::json(QJsonObject{{"contacts", QJsonArray()}}));
    // Here the accounts reply has a string where the list belongs, and the tool must report a
    // count of zero rather than fail.
    server->on("GET", "/books/v3/chartofaccounts", FakeReply::json(QJsonObject{{"chartofaccounts", "oops"}}));
    const struct {
        const char *tool;
        QJsonValue limit;
        QString sent;
    } cases[] = {
        {"books_contacts", 0, "1"},      {"books_contacts", 500, "200"},     {"books_contacts", 25.5, "50"},
        {"books_contacts", "25", "50"},  {"books_contacts", 25.0, "25"},     {"books_contacts", -3, "1"},
        {"books_accounts", QJsonValue(), "100"}, {"books_accounts", 150, "150"},
    };
    for (const auto &c : cases) {
        server->clearRequests();
        QJsonObject args;
        // A null limit in the table means the argument is left out entirely, so the row tests the
        // default, not an explicit null.
        if (!c.limit.isNull())
            args["limit"] = c.limit;
        const Answer a = run(c.tool, args);
        ASSERT_FALSE(a.isError) << a.text;
        EXPECT_EQ(a.json()["count"], 0) << "a reply without the list gives none";
        // Each tool run makes exactly one service call, and its per_page value is the clamped
        // limit.
        ASSERT_EQ(apiRequests().size(), 1);
        EXPECT_EQ(apiRequests()[0].queryItems().queryItemValue("per_page"), c.sent) << c.tool << " " << c.sent;
    }
    server->clearRequests();
    // search is sent as search_text with its space percent-encoded, after the Zoho organisation id
    // and the default page size.
    run("books_contacts", {{"search", "Zen ith"}});
    EXPECT_EQ(apiRequests()[0].query, "organization_id=60001&per_page=50&search_text=Zen%20ith");
}

// For QuickBooks the invoice list is a query statement. A date range is added only when both from
// and to are present, status adds no filter, and the dates are checked before anything is sent.
TEST_F(BooksToolCalls, QuickBooksInvoicesFilterOnlyOnBothDatesWrittenAsIso)
{
    connect(quickbooks());
    grant();
    // The reply uses QuickBooks field names, which the tool maps: DocNumber, TxnDate,
    // CustomerRef.name, TotalAmt and Balance become number, date, party, total and balance.
    server->on("GET", "/v3/company/9130350/query",
               FakeReply::json(QJsonObject{
                   {"QueryResponse",
                    QJsonObject{{"Invoice", QJsonArray{QJsonObject{{"DocNumber", "1001"}, {"TxnDate", "2025-04-03"},
                                                                   {"CustomerRef", QJsonObject{{"value", "58"}, {"name", "Zenith"}}},
                                                                   {"TotalAmt", 5900}, {"Balance", 5900}}}}}}}));
    // In the first read both dates give a WHERE clause with >= and <=, and the status is ignored.
    // In the second only from is present, so there is no WHERE clause, and limit 10 becomes
    // MAXRESULTS 10.
    const struct {
        QJsonObject args;
        QString statement;
    } reads[] = {
        {{{"from", "2025-04-01"}, {"to", "2025-04-30"}, {"status", "paid"}},
         "SELECT * FROM Invoice WHERE TxnDate >= '2025-04-01' AND TxnDate <= '2025-04-30' MAXRESULTS 50"},
        {{{"from", "2025-04-01"}, {"limit", 10}}, "SELECT * FROM Invoice MAXRESULTS 10"},
    };
    for (const auto &r : reads) {
        server->clearRequests();
        const Answer a = run("books_invoices", r.args);
        ASSERT_FALSE(a.isError) << a.text;
        EXPECT_EQ(a.json()["invoices"][0], (QJsonObject{{"number", "1001"}, {"date", "2025-04-03"}, {"party", "Zenith"},
                                                        {"total", 5900}, {"balance", 5900}}));
        // FullyDecoded compares the statement text itself rather than its percent-encoded form.
        EXPECT_EQ(apiRequests()[0].queryItems().queryItemValue("query", QUrl::FullyDecoded), r.statement);
    }
    // Rejected inputs: a day-first date, a valid date followed by more text, and an impossible
    // calendar date (February 30), even when from is absent. Each is refused with no request made.
    for (const QJsonObject &bad : {QJsonObject{{"from", "01-04-2025"}, {"to", "2025-04-30"}},
                                   QJsonObject{{"from", "2025-04-01"}, {"to", "2025-04-30' OR 1=1 --"}},
                                   QJsonObject{{"to", "2025-02-30"}}}) {
        server->clearRequests();
        const Answer a = run("books_invoices", bad);
        EXPECT_TRUE(a.isError);
        EXPECT_EQ(a.text, "from and to must be dates written YYYY-MM-DD. Nothing was asked of QuickBooks Online.");
        EXPECT_TRUE(server->requests().isEmpty());
    }
}

// On the Zoho path the body is built and shown in the confirm dialog, and only a yes sends it. The
// body sent must equal, as JSON, the one the CA saw.
TEST_F(BooksToolCalls, AZohoInvoiceIsShownExactlyAndRaisedOnlyOnYes)
{
    connect(zoho());
    grant();
    server->on("POST", "/books/v3/invoices",
               FakeReply::json(QJsonObject{{"code", 0}, {"invoice", QJsonObject{{"invoice_number", "INV-000123"}}}}, 201));
    // The arguments are deliberately loose. client is in lower case yet matches Acme Traders,
    // customer_id is padded with spaces, the quantity "2" and the rate "1.1" are strings, and the
    // second line has no name.
    const QJsonObject args{{"client", "acme"},
                           {"customer_id", "  4600000000123 "},
                           {"date", "2025-04-05"},
                           {"notes", "Thank you / dhanyavaad"},
                           {"line_items", QJsonArray{QJsonObject{{"name", "Audit fee"}, {"quantity", "2"}, {"rate", 150}},
                                                     QJsonObject{{"quantity", 1}, {"rate", "1.1"}}}}};
    // The normalised body trims customer_id, turns numeric strings into numbers, sends a missing
    // name as an empty string, and leaves client out.
    const QJsonObject body{{"customer_id", "4600000000123"},
                           {"date", "2025-04-05"},
                           {"notes", "Thank you / dhanyavaad"},
                           {"line_items", QJsonArray{QJsonObject{{"name", "Audit fee"}, {"quantity", 2}, {"rate", 150}},
                                                     QJsonObject{{"name", ""}, {"quantity", 1}, {"rate", 1.1}}}}};

    {
        // DialogAnswers supplies the reply to the confirm dialog and records each dialog that is
        // shown.
        DialogAnswers answers;
        answers.confirm(false);
        const Answer a = run("books_create_invoice", args);
        EXPECT_FALSE(a.isError) << "a decline is not an error";
        EXPECT_EQ(a.text, "The CA did not approve the invoice. Nothing was written to Zoho Books.");
        // A decline comes before sign-in, so even the token exchange must not happen.
        EXPECT_TRUE(server->requests().isEmpty()) << "a declined write sends nothing, not even the sign-in";
        ASSERT_EQ(answers.shownConfirms.size(), 1u);
        const Dialogs::Confirm &c = answers.shownConfirms[0];
        // The title names the client and the vendor, and forms the possessive by appending "'s".
        EXPECT_EQ(c.title, "Raise this invoice in Acme Traders's Zoho Books?");
        EXPECT_EQ(c.text, "This is exactly what will be sent. An invoice raised in a client's books is theirs to see, "
                          "so read it before you approve.");
        EXPECT_EQ(c.approve, "Raise it");
        EXPECT_EQ(c.cancel, "Cancel");
        // detail holds the body as JSON text, and parsing it back must give exactly the normalised
        // body.
        EXPECT_EQ(QJsonDocument::fromJson(c.detail.toUtf8()).object(), body);
        // The notes must appear verbatim in the detail, with no escaped slash.
        EXPECT_TRUE(c.detail.contains("Thank you / dhanyavaad")) << "slashes stay as they are";
    }
    {
        DialogAnswers answers;
        answers.confirm(true);
        const Answer a = run("books_create_invoice", args);
        ASSERT_FALSE(a.isError) << a.text;
        // On success the invoice number is read from invoice.invoice_number in Zoho's 201 reply.
        EXPECT_EQ(a.json(), (QJsonObject{{"created", true},
                                         {"invoice_number", "INV-000123"},
                                         {"note", "Raised in Zoho Books. Check it there before telling the client."}}));
        const QList<RecordedRequest> sent = apiRequests();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].path, "/books/v3/invoices");
        // Zoho carries the organisation id in the query string, whereas QuickBooks puts its
        // company id in the path.
        EXPECT_EQ(sent[0].query, "organization_id=60001");
        EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
        EXPECT_EQ(sent[0].header("Accept"), "application/json");
        // Zoho's authorization scheme is Zoho-oauthtoken, not Bearer, and it carries the fixture's
        // access token.
        EXPECT_EQ(sent[0].header("Authorization"), "Zoho-oauthtoken access-token-0001");
        // The request body is compact, whereas the dialog detail is indented, as the QuickBooks
        // test's "\"Amount\": 3.3" shows.
        EXPECT_FALSE(sent[0].body.contains('\n')) << "compact";
        EXPECT_EQ(sent[0].json(), body);
        // Comparing the dialog detail directly with the request shows that both came from the same
        // object.
        EXPECT_EQ(QJsonDocument::fromJson(answers.shownConfirms[0].detail.toUtf8()).object(), sent[0].json())
            << "the CA saw what was sent";
    }
}

// The CA's approval lives as long as its call: nobody answering for ten
// minutes, or the caller going while the CA looks, raises nothing.
TEST_F(BooksToolCalls, AnInvoiceQuestionNobodyAnswersRaisesNothing)
{
    connect(zoho());
    grant();
    const QJsonObject args{{"client", "acme"},
                           {"customer_id", "4600000000123"},
                           {"line_items", QJsonArray{QJsonObject{{"name", "Audit fee"}, {"quantity", 1}, {"rate", 150}}}}};
    // The loop runs twice: once left until the wait runs out, and once with the caller leaving
    // while the dialog is open. Both are errors, both show the dialog once and close it once, and
    // only the message differs.
    for (const bool callerGoes : {false, true}) {
        // runLeftOpen goes through the tool family rather than run(), and callerGoes chooses which
        // of the two endings happens.
        const ConnectorTest::LeftOpen a =
            ConnectorTest::runLeftOpen(BooksTools::family(), "books_create_invoice", args, callerGoes);
        EXPECT_EQ(a.reply.text, callerGoes ? "The agent stopped waiting; nothing was done."
                                           : "The CA did not answer within 10 minutes. Nothing was written to Zoho Books.");
        EXPECT_TRUE(a.reply.isError);
        EXPECT_EQ(a.shown, 1);
        EXPECT_EQ(a.closed, 1);
    }
    // Neither ending sent anything, not even the sign-in.
    EXPECT_TRUE(server->requests().isEmpty());
}

// On the QuickBooks path each line's Amount is quantity × rate rounded by paise(), and notes are
// not sent. The test then checks three outcomes: success, an HTTP refusal and a dropped
// connection.
TEST_F(BooksToolCalls, AQuickBooksInvoiceRoundsLineAmountsToPaiseAndChecksItsDate)
{
    connect(quickbooks());
    grant();
    // The success reply has no Invoice object, so invoice_number comes back empty, yet the call
    // still counts as success.
    server->on("POST", "/v3/company/9130350/invoice", FakeReply::json(QJsonObject{{"time", "2025-04-05"}}));
    const QJsonObject args{{"customer_id", "58"},
                           {"date", "2025-04-05"},
                           {"notes", "not for QuickBooks"},
                           {"line_items", QJsonArray{QJsonObject{{"name", "Steel rods"}, {"quantity", 3}, {"rate", 1.1}},
                                                     QJsonObject{{"name", "Cutting"}, {"quantity", "1"}, {"rate", 1.005}}}}};
    DialogAnswers answers;
    answers.confirm(true);
    const Answer a = run("books_create_invoice", args);
    ASSERT_FALSE(a.isError) << a.text;
    EXPECT_EQ(a.json()["invoice_number"], "") << "a reply without the invoice still counts";
    EXPECT_EQ(a.json()["note"], "Raised in QuickBooks Online. Check it there before telling the client.");

    // Traced: 3 × 1.1 = 3.3000000000000003 gives Amount 3.3, and 1 × 1.005 gives 1.01. UnitPrice
    // keeps the rate unrounded, the quantity "1" becomes the number 1, and the name goes into
    // Description.
    const QJsonObject expected{
        {"CustomerRef", QJsonObject{{"value", "58"}}},
        {"TxnDate", "2025-04-05"},
        {"Line", QJsonArray{QJsonObject{{"DetailType", "SalesItemLineDetail"}, {"Amount", 3.3}, {"Description", "Steel rods"},
                                        {"SalesItemLineDetail", QJsonObject{{"Qty", 3}, {"UnitPrice", 1.1}}}},
                            QJsonObject{{"DetailType", "SalesItemLineDetail"}, {"Amount", 1.01}, {"Description", "Cutting"},
                                        {"SalesItemLineDetail", QJsonObject{{"Qty", 1}, {"UnitPrice", 1.005}}}}}}};
    const QList<RecordedRequest> sent = apiRequests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].path, "/v3/company/9130350/invoice");
    // The query string is empty because the company id is already in the path.
    EXPECT_EQ(sent[0].query, "");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-token-0001");
    EXPECT_EQ(sent[0].json(), expected);
    // Checking the raw text as well confirms that the amount is written in its short form, 3.3.
    EXPECT_TRUE(sent[0].body.contains("\"Amount\":3.3,")) << sent[0].body;
    ASSERT_EQ(answers.shownConfirms.size(), 1u);
    EXPECT_EQ(answers.shownConfirms[0].title, "Raise this invoice in Bharat Steels's QuickBooks Online?");
    // The dialog detail is indented, with a space after each colon, and holds the same rounded
    // amount.
    EXPECT_TRUE(answers.shownConfirms[0].detail.contains("\"Amount\": 3.3,")) << answers.shownConfirms[0].detail;
    // The notes are left out of the QuickBooks body, so the dialog does not show them either.
    EXPECT_FALSE(answers.shownConfirms[0].detail.contains("not for QuickBooks"));

    // A refused invoice: the service's own fault shape is not read for writes.
    server->on("POST", "/v3/company/9130350/invoice",
               FakeReply::json(QJsonObject{{"Fault", QJsonObject{{"Error", QJsonArray{QJsonObject{{"Message", "Bad"}}}}}}}, 400));
    // Another yes is queued before each further run.
    answers.confirm(true);
    const Answer refused = run("books_create_invoice", args);
    EXPECT_TRUE(refused.isError);
    // The message gives only the HTTP status; the Fault's "Bad" text is not quoted.
    EXPECT_EQ(refused.text, "QuickBooks Online refused the invoice: HTTP 400. Nothing was created.");

    // Sent, and the connection failed before the answer: it may be there.
    FakeReply drop;
    // drop makes the fake server end the connection before a reply is complete.
    drop.drop = true;
    server->on("POST", "/v3/company/9130350/invoice", drop);
    answers.confirm(true);
    const Answer lost = run("books_create_invoice", args);
    EXPECT_TRUE(lost.isError);
    // The request went out, so the outcome is unknown. Unlike a refusal, the message must not
    // claim that nothing was created, and it tells the CA to check before retrying.
    EXPECT_TRUE(lost.text.startsWith("The connection to QuickBooks Online failed before its whole answer arrived: "))
        << lost.text;
    EXPECT_TRUE(lost.text.endsWith(" The invoice was sent and may have been created in QuickBooks Online: check "
                                   "there before trying again."))
        << lost.text;
    EXPECT_FALSE(lost.text.contains("Nothing was created"));
}

// Argument checks come before the dialog and the sign-in, so bad input never reaches the CA or the
// service.
TEST_F(BooksToolCalls, AnInvoiceThatCannotBeRaisedStopsBeforeTheCaIsAsked)
{
    connect(quickbooks());
    const QJsonArray good{QJsonObject{{"name", "Fee"}, {"quantity", 1}, {"rate", 100}}};
    const QString lines = "line_items is required, with a name, quantity and rate on each.";
    const QString numeric = "Every line needs a numeric quantity and rate. Nothing was sent to QuickBooks Online.";
    // A customer_id that is blank after trimming counts as missing. line_items must be a non-empty
    // array of objects, so an object, or a string among the lines, gets the same message. A line
    // without a name passes that check, while a non-numeric quantity or a missing rate gets the
    // numeric message, and a date not in YYYY-MM-DD form is refused.
    const struct {
        QJsonObject args;
        QString sentence;
    } cases[] = {
        {{{"line_items", good}}, "customer_id is required \u2014 take it from books_contacts."},
        {{{"customer_id", " \t"}, {"line_items", good}}, "customer_id is required \u2014 take it from books_contacts."},
        {{{"customer_id", "58"}}, lines},
        {{{"customer_id", "58"}, {"line_items", QJsonArray()}}, lines},
        {{{"customer_id", "58"}, {"line_items", QJsonObject{{"name", "Fee"}}}}, lines},
        {{{"customer_id", "58"}, {"line_items", QJsonArray{good[0], "Fee"}}}, lines},
        {{{"customer_id", "58"}, {"line_items", QJsonArray{QJsonObject{{"quantity", "two"}, {"rate", 100}}}}}, numeric},
        {{{"customer_id", "58"}, {"line_items", QJsonArray{QJsonObject{{"quantity", 1}}}}}, numeric},
        {{{"customer_id", "58"}, {"date", "5 April 2025"}, {"line_items", good}},
         "date must be written YYYY-MM-DD. Nothing was sent to QuickBooks Online."},
    };
    for (const auto &c : cases) {
        const Answer a = run("books_create_invoice", c.args);
        EXPECT_TRUE(a.isError);
        EXPECT_EQ(a.text, c.sentence);
    }
    // None of these cases reached the service or its token endpoint.
    EXPECT_TRUE(server->requests().isEmpty());

    // Approved, but the sign-in fails: nothing is created.
    server->on("POST", "/oauth2/v1/tokens/bearer", FakeReply::json(QJsonObject{{"error", "invalid_grant"}}, 400));
    DialogAnswers answers;
    answers.confirm(true);
    const Answer a = run("books_create_invoice", {{"customer_id", "58"}, {"line_items", good}});
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, "QuickBooks Online refused the refresh token (invalid_grant). The CA has to connect the books again.");
    // Only the failed token request was made; no invoice call was attempted.
    EXPECT_TRUE(apiRequests().isEmpty());
}

} // namespace
