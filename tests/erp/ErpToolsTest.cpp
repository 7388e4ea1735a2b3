// The ERP tools as the engine reaches them: every call goes through the tool
// server's dispatch to a fake client ERP over HTTPS.
#include "ErpToolsFixture.h"
#include "core/Characters.h"
#include "erp/ErpText.h"
#include "erp/ErpConnect.h"
#include "core/JsonFields.h"
#include "erp/ErpTools.h"
#include "platform/Dialogs.h"
#include "platform/Http.h"
#include "toolserver/BrowserMCP.h"
#include "toolserver/Families.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QUrlQuery>

using namespace TestKit;

namespace {

// With no stored connection, erp_connections answers without an error. Every ERP tool refuses with
// one sentence, the cloud tools ask for their own inputs, and the fake ERP receives no request at
// all.
TEST_F(ErpToolsTest, WithNoConnectionOnlyTheListAnswersWithoutAnError)
{
    Answer a = run("erp_connections");
    EXPECT_FALSE(a.isError);
    EXPECT_EQ(a.text, "No client's ERP is connected. If the client sent the CA a code from their ERP (Settings → CA & "
                      "Velto), ask the CA for it and call erp_connect_code — never ask for a token. Otherwise the CA "
                      "sends an approval link from Velto → Ledgora ERP….");
    // Each tool gets the same refusal whatever resource is named, so the missing connection is
    // checked before any argument.
    for (const QString tool : {"erp_resources", "erp_list", "erp_prepare", "erp_gstr1"}) {
        a = run(tool, {{"resource", "sells"}});
        EXPECT_TRUE(a.isError) << tool.toStdString();
        EXPECT_EQ(a.text, "No client's Ledgora ERP is connected. The CA connects one in Velto → Ledgora ERP… — the "
                          "client approves it in their own ERP.");
    }
    // The cloud tools choose their own inputs: no connection is picked for them.
    a = run("gstr2b_reconcile", {{"month", "2026-08"}});
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, " Name the client or the file. Without a connected ERP, pass books_file (the purchase register in "
                      "the clients folder) and gstin.");
    // Called with no arguments at all.
    a = run("bank_statement");
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, "No file given. Name the client or the file.");
    // Every refusal above came before any request was made.
    EXPECT_TRUE(erp->server.requests().isEmpty());
}

// One line per connection, the second one added listed first. Scope "read" alone reads "read
// only", and "write:sells" adds "raise invoices". An expiry is shown only when one was given, in
// the current locale's "d MMM yy" format. Tokens never appear.
TEST_F(ErpToolsTest, ConnectionsAreListedOneLineEachWithoutTokens)
{
    // Seconds since the epoch, turned into milliseconds below to build the expected date.
    const double expires = 1950000000;
    connect("Quenby Foods", kGstin, {"read", "write:sells"}, expires);
    connect("Bharat Steels", kOther, {"read"});
    const Answer a = run("erp_connections");
    EXPECT_FALSE(a.isError);
    const QString until =
        QLocale().toString(QDateTime::fromMSecsSinceEpoch(qint64(expires) * 1000), QStringLiteral("d MMM yy"));
    EXPECT_EQ(a.text, "Bharat Steels — GSTIN " + kOther + " — ERP business Bharat Steels LLP, approved by Asha Mehta "
                      "— read only\n"
                      "Quenby Foods — GSTIN " + kGstin + " — ERP business Quenby Foods LLP, approved by Asha Mehta "
                      "— read, raise invoices — until " + until);
    // The fixture's tokens begin with "tok-", so this proves no token leaked into the listing.
    EXPECT_FALSE(a.text.contains("tok-"));
}

TEST_F(ErpToolsTest, AClientsCodeConnectsItsErp)
{
    // The cloud's client list supplies the local name for the redeemed GSTIN.
    cloud->setClients(QJsonArray{QJsonObject{{"id", 42}, {"company_name", "Quenby Foods"}, {"gstin", kGstin}}});
    erp->answer("connect/redeem", QJsonObject{{"token", "erp-token"},
                                              {"business", "Quenby Foods LLP"},
                                              {"business_gstin", kGstin},
                                              {"approved_by", "Asha"},
                                              {"scopes", QJsonArray{"read", "write:sells"}}});
    // The address is trimmed of its spaces before use. The answer tells the caller to pass the
    // GSTIN as client.
    Answer a = run("erp_connect_code", {{"code", "abcd-efgh"}, {"erp_address", "  " + erp->base() + "  "}});
    EXPECT_FALSE(a.isError);
    EXPECT_EQ(a.text, "Connected: Quenby Foods — GSTIN " + kGstin + " — ERP business Quenby Foods LLP, attached by "
                      "Asha — read, raise invoices. Use client \"" + kGstin + "\" with the erp_ tools.");
    // The token returned by the redeem never reaches the answer.
    EXPECT_FALSE(a.text.contains("erp-token"));
    // Exactly one connection is stored.
    ASSERT_EQ(ErpVault::all().size(), 1u);

    // "ABC-DEF" has six letters without the dash, so it is refused before anything is sent.
    a = run("erp_connect_code", {{"code", "ABC-DEF"}, {"erp_address", erp->base()}});
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, "Not connected: The code is 8 letters and numbers, like ABCD-EFGH.");

    // No address, or only spaces: the default ERP address (never reached here).
    QList<QUrl> sent;
    // The send hook is replaced so the default address is never reached over the network; it is
    // restored at the end of the test.
    const auto savedSend = Http::Hooks::send;
    // Records every URL. The ticket request succeeds and every other request fails as offline, so
    // the redeem fails after its URL is known.
    Http::Hooks::send = [&sent](const Http::Request &r, Http::Done done) {
        sent << r.url;
        if (r.url.path() == "/cli/erp_ticket") {
            Http::Response ok;
            ok.status = 200;
            ok.body = R"({"ticket":"id-ticket"})";
            return done(ok);
        }
        Http::Response none;
        none.error = "offline";
        done(none);
    };
    // Three address shapes: absent, only spaces, and a number. All three fall back to the default
    // address.
    for (const QJsonValue &address : {QJsonValue(), QJsonValue("   "), QJsonValue(7)}) {
        QJsonObject args{{"code", "ABCDEFGH"}};
        // An undefined value means the key is left out entirely.
        if (!address.isUndefined())
            args.insert("erp_address", address);
        a = run("erp_connect_code", args);
        EXPECT_TRUE(a.isError);
        EXPECT_TRUE(a.text.startsWith("Not connected: Could not reach erp.hallix.in")) << a.text.toStdString();
        ASSERT_FALSE(sent.isEmpty());
        // The redeem URL is the default base followed by "/api/cli/v1/connect/redeem".
        EXPECT_EQ(sent.last().toString(), ErpConnect::defaultBase + "/api/cli/v1/connect/redeem");
    }
    Http::Hooks::send = savedSend;
}

// The connection is settled in a fixed order: which client, then its token, then the resource
// name, then the ERP's identity. An earlier step's refusal hides any later problem.
TEST_F(ErpToolsTest, TheConnectionIsSettledInOrderBeforeAnythingIsRead)
{
    const ErpConnection c = connect();
    connect("Bharat Steels", kOther);

    // 1. Which client.
    Answer a = run("erp_resources");
    EXPECT_TRUE(a.isError);
    EXPECT_TRUE(a.text.startsWith("More than one client's ERP is connected — pass `client`: ")) << a.text.toStdString();
    // 2. Its token, before the resource name is looked at.
    ErpTools::tokenFor = [](const QString &) { return std::nullopt; };
    a = run("erp_list", {{"client", "quenby"}, {"resource", "Sells!"}});
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, "The connection for Quenby Foods is missing its token on this computer. The CA reconnects from "
                      "Velto → Ledgora ERP….");
    // Puts back the vault lookup so the cases below have tokens.
    ErpTools::tokenFor = &ErpVault::token;
    // 3. The resource name.
    for (const QString bad : {"Sells", "sell s", "sells!", "sells.x", "séll"}) {
        a = run("erp_schema", {{"client", kGstin}, {"resource", bad}});
        EXPECT_TRUE(a.isError);
        EXPECT_EQ(a.text, "Resource names are lowercase letters and underscores, e.g. sells. Call erp_resources.")
            << bad.toStdString();
    }
    // Even the identity check waits until the name has passed.
    EXPECT_TRUE(erp->server.requests().isEmpty()) << "nothing is asked before the connection is settled";
    // Good names, trimmed of spaces and tabs, and the empty name pass.
    for (const QString good : {" sell_lines\t", "tax-rates", "a1"}) {
        a = run("erp_schema", {{"client", kGstin}, {"resource", good}});
        EXPECT_FALSE(a.isError) << a.text.toStdString();
        // The schema path ends with the trimmed name.
        EXPECT_EQ(asks().last().path, "/erp/api/cli/v1/schema/" + good.trimmed());
    }
    // A name that is blank once trimmed gets the "required" sentence rather than the naming rule.
    a = run("erp_schema", {{"client", kGstin}, {"resource", " "}});
    EXPECT_EQ(a.text, "resource is required.");
    EXPECT_TRUE(a.isError);
    // 4. The ERP's identity, once for all these calls: it is fresh.
    EXPECT_EQ(whoamis(), 1);
    // The first request ever sent is the identity check, and it carries the connection's bearer
    // token.
    EXPECT_EQ(erp->server.requests().first().header("Authorization"), "Bearer tok-" + kGstin);
    EXPECT_TRUE(ErpTools::verified.contains(c.id));
}

// When the ERP's identity names a business with another GSTIN, the call stops before reading and
// the connection loses its verified mark.
TEST_F(ErpToolsTest, AnErpThatNoLongerOpensTheClientsBooksIsStopped)
{
    const ErpConnection c = connect();
    // Even in lower case, the other GSTIN is not this client's.
    erp->answer("whoami", QJsonObject{{"business", "Other Works"}, {"business_gstin", kOther.toLower()}});
    Answer a = run("erp_resources");
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, "Stopped: Quenby Foods's GSTIN is " + kGstin + ", but this ERP connection now opens the books of "
                      "Other Works (GSTIN " + kOther + "). Nothing was read. Tell the CA; they should remove this "
                      "connection and ask the client to approve again.");
    EXPECT_TRUE(asks().isEmpty());
    EXPECT_FALSE(ErpTools::verified.contains(c.id));

    // A number as the business is printed as is, and a missing GSTIN reads "none".
    erp->answer("whoami", QJsonObject{{"business", 17}});
    a = run("erp_resources");
    EXPECT_TRUE(a.text.contains("now opens the books of 17 (GSTIN none)")) << a.text.toStdString();
    // With no business at all, the sentence says "another business".
    erp->answer("whoami", QJsonObject{});
    a = run("erp_resources");
    EXPECT_TRUE(a.text.contains("now opens the books of another business (GSTIN none)")) << a.text.toStdString();

    // A revoked token: the header and the client's sentence.
    erp->fail(ErpFakes::Failure::Unauthorized);
    a = run("erp_resources");
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, header() + "The client's approval has been removed or has expired. Nothing can be read until "
                                 "they approve again — the CA reconnects from Velto → Ledgora ERP….");
    EXPECT_TRUE(asks().isEmpty());

    // The ERP may spell its GSTIN in lower case.
    erp->fail(ErpFakes::Failure::None);
    // The GSTIN comparison ignores case, so a lower-case match passes.
    erp->answer("whoami", QJsonObject{{"business_gstin", kGstin.toLower()}});
    a = run("erp_resources");
    EXPECT_FALSE(a.isError) << a.text.toStdString();
}

// verified holds the time of the last identity check in seconds. Worked: a check 599 s old is
// trusted and none is sent; at exactly 600 s a new check is sent and the time is refreshed to now
// or later.
TEST_F(ErpToolsTest, AVerifiedConnectionIsTrustedForTenMinutes)
{
    const ErpConnection c = connect();
    // Seconds with a fractional part, the unit verified uses.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    ErpTools::verified[c.id] = now - 599;
    EXPECT_FALSE(run("erp_resources").isError);
    EXPECT_EQ(whoamis(), 0);
    ErpTools::verified[c.id] = now - 600;
    EXPECT_FALSE(run("erp_resources").isError);
    EXPECT_EQ(whoamis(), 1);
    EXPECT_GE(ErpTools::verified[c.id], now);
}

// Each case lists query items that must be sent with a given value, or, with an empty value, must
// be absent.
TEST_F(ErpToolsTest, ListQueriesFollowTheirRules)
{
    connect();
    struct Case {
        QJsonObject args;
        QList<QPair<QString, QString>> expected; // name, value; an empty value: not sent
    };
    // Worked: no arguments send limit=100 and desc=1 only. The limit is kept within 1..500 (0 and
    // -5 become 1, 1000 becomes 500), "25" is accepted, 12.9 becomes 12, and "25 " is not whole so
    // the default 100 is used. offset 0 is left out. Only a real true flips desc to 0. Filter
    // fields are trimmed; blank fields and null values are dropped, repeated fields gather into an
    // array, and keys come out sorted. An object's "_" key is dropped, and no filters are sent if
    // nothing is left.
    const QList<Case> cases = {
        {{}, {{"limit", "100"}, {"desc", "1"}, {"offset", ""}, {"filters", ""}, {"search", ""}}},
        {{{"limit", 0}}, {{"limit", "1"}}},
        {{{"limit", -5}}, {{"limit", "1"}}},
        {{{"limit", 1000}}, {{"limit", "500"}}},
        {{{"limit", "25"}}, {{"limit", "25"}}},
        {{{"limit", 12.9}}, {{"limit", "12"}}},
        {{{"limit", "25 "}}, {{"limit", "100"}}},
        {{{"offset", 0}}, {{"offset", ""}}},
        {{{"offset", "40"}}, {{"offset", "40"}}},
        {{{"oldest_first", true}}, {{"desc", "0"}}},
        {{{"oldest_first", "true"}}, {{"desc", "1"}}},
        {{{"search", "Acme & Co"}, {"from", "2026-08-01"}, {"to", ""}},
         {{"search", "Acme & Co"}, {"from", "2026-08-01"}, {"to", ""}}},
        {{{"filters", QJsonArray{QJsonObject{{"field", "payment_status"}, {"value", "due"}},
                                 QJsonObject{{"field", " payment_status "}, {"value", "partial"}},
                                 QJsonObject{{"field", "  "}, {"value", "x"}},
                                 QJsonObject{{"field", "location"}, {"value", QJsonValue::Null}},
                                 QJsonObject{{"field", "contact_id"}, {"value", 12}}}}},
         {{"filters", R"({"contact_id":12,"payment_status":["due","partial"]})"}}},
        {{{"filters", QJsonObject{{"_", "x"}}}}, {{"filters", ""}}},
        {{{"filters", QJsonObject{{"_", "x"}, {"status", "final"}}}}, {{"filters", R"({"status":"final"})"}}},
    };
    for (const Case &c : cases) {
        QJsonObject args = c.args;
        args.insert("resource", "sells");
        const Answer a = run("erp_list", args);
        ASSERT_FALSE(a.isError) << a.text.toStdString();
        EXPECT_EQ(asks().last().path, "/erp/api/cli/v1/list/sells");
        const QUrlQuery q = lastQuery();
        for (const auto &[name, value] : c.expected) {
            // Compared decoded so the "&" in the search survives the comparison.
            const QString sent = q.queryItemValue(name, QUrl::FullyDecoded);
            EXPECT_EQ(sent, value) << name.toStdString() << " for " << show(c.args);
            // Presence is checked apart from the value, because an empty value here means the item
            // must not be sent.
            EXPECT_EQ(q.hasQueryItem(name), !value.isEmpty()) << name.toStdString() << " for " << show(c.args);
        }
    }
    EXPECT_EQ(run("erp_list", {{"resource", ""}}).text, "resource is required.");
}

// Columns are picked on this side, in the rows' own key order, and are never sent to the ERP.
// Non-string entries are ignored, an unknown column leaves empty rows, and an empty list keeps
// every column. The "success" flag is removed.
TEST_F(ErpToolsTest, ListRowsKeepOnlyTheColumnsAsked)
{
    connect();
    const QJsonArray rows{QJsonObject{{"id", 1}, {"invoice_no", "S-1"}, {"total", 100}},
                          QJsonObject{{"id", 2}, {"total", 50}}};
    erp->answer("list/sells", QJsonObject{{"success", true}, {"rows", rows}, {"total", 2}});
    Answer a = run("erp_list", {{"resource", "sells"}, {"columns", QJsonArray{"invoice_no", "id", 5}}});
    ASSERT_FALSE(a.isError);
    ASSERT_TRUE(a.text.startsWith(header()));
    // The text after the header parses as JSON holding only the rows and the total.
    EXPECT_EQ(QJsonDocument::fromJson(a.text.mid(header().size()).toUtf8()).object(),
              (QJsonObject{{"rows", QJsonArray{QJsonObject{{"id", 1}, {"invoice_no", "S-1"}}, QJsonObject{{"id", 2}}}},
                           {"total", 2}}));
    EXPECT_FALSE(a.text.contains("success"));
    EXPECT_FALSE(lastQuery().hasQueryItem("columns"));

    a = run("erp_list", {{"resource", "sells"}, {"columns", QJsonArray{"nothing"}}});
    EXPECT_EQ(QJsonDocument::fromJson(a.text.mid(header().size()).toUtf8())["rows"],
              (QJsonArray{QJsonObject(), QJsonObject()}));
    a = run("erp_list", {{"resource", "sells"}, {"columns", QJsonArray()}});
    // An empty columns list returns the rows unchanged.
    EXPECT_EQ(QJsonDocument::fromJson(a.text.mid(header().size()).toUtf8())["rows"], rows);
    // Other reads are indented, with sorted keys.
    EXPECT_TRUE(a.text.startsWith(header() + "{\n    \"rows\": [")) << a.text.toStdString();
}

// erp_gst needs kind to be exactly "sales" or "purchases", and erp_get needs an id that is a
// positive whole number. Bad values are refused before any request. Worked: "7" is accepted and
// 9.7 becomes 9.
TEST_F(ErpToolsTest, GstGetAndTrialBalanceAskTheirOwnWay)
{
    connect();
    const QString kindRule = "kind is sales or purchases.", idRule = "id is required.";
    const QList<std::tuple<QString, QJsonObject, QString>> refused = {
        {"erp_gst", {{"from", "2026-08-01"}}, kindRule},
        {"erp_gst", {{"kind", "Sales"}}, kindRule},
        {"erp_gst", {{"kind", "b2b"}}, kindRule},
        {"erp_get", {{"resource", "sells"}}, idRule},
        {"erp_get", {{"resource", "sells"}, {"id", 0}}, idRule},
        {"erp_get", {{"resource", "sells"}, {"id", "0"}}, idRule},
        {"erp_get", {{"resource", "sells"}, {"id", -2}}, idRule},
        {"erp_get", {{"resource", "sells"}, {"id", "x"}}, idRule},
    };
    for (const auto &[tool, args, sentence] : refused) {
        const Answer a = run(tool, args);
        EXPECT_TRUE(a.isError);
        EXPECT_EQ(a.text, sentence) << show(args);
    }
    // No request at all was made for any refused call.
    EXPECT_TRUE(asks().isEmpty()) << "refused before anything was asked";

    // The answer comes back compact, with keys sorted and "success" removed.
    erp->answer("reports/gst/sales", QJsonObject{{"success", true}, {"totals", QJsonObject{{"taxable", 1000}}}, {"b2b", 2}});
    Answer a = run("erp_gst", {{"kind", "sales"}, {"to", "2026-08-31"}, {"invoice_detail", true}});
    EXPECT_FALSE(a.isError);
    EXPECT_EQ(a.text, header() + R"({"b2b":2,"totals":{"taxable":1000}})");
    // A real true sends detail=1, and from is sent even when it is empty.
    EXPECT_EQ(lastQuery().toString(), "detail=1&from=&to=2026-08-31");
    // The string "true" does not count, so detail is not sent.
    run("erp_gst", {{"kind", "purchases"}, {"invoice_detail", "true"}});
    EXPECT_EQ(asks().last().path, "/erp/api/cli/v1/reports/gst/purchases");
    EXPECT_EQ(lastQuery().toString(), "from=&to=");

    // An id given as text is accepted.
    a = run("erp_get", {{"resource", "sells"}, {"id", "7"}});
    EXPECT_FALSE(a.isError);
    EXPECT_EQ(asks().last().path, "/erp/api/cli/v1/get/sells/7");
    run("erp_get", {{"resource", "sells"}, {"id", 9.7}});
    EXPECT_EQ(asks().last().path, "/erp/api/cli/v1/get/sells/9");

    // Unlike erp_gst, the trial balance leaves out an empty from.
    run("erp_trial_balance", {{"from", ""}, {"to", "2026-03-31"}});
    EXPECT_EQ(asks().last().path, "/erp/api/cli/v1/accounting/trial-balance");
    EXPECT_EQ(lastQuery().toString(), "to=2026-03-31");
    // Listing resources is a plain GET with no query.
    run("erp_resources");
    EXPECT_EQ(asks().last().path, "/erp/api/cli/v1/resources");
    EXPECT_EQ(asks().last().method, "GET");
}

// Each failure answers the header plus one sentence, taken from the ERP's own message when it
// gives one, or built from the status and host when it does not.
TEST_F(ErpToolsTest, FailuresAnswerTheHeaderAndOneSentence)
{
    connect();
    // Verifying first means each failure below comes from the read itself, not from the identity
    // check.
    run("erp_resources"); // verified: the failures below hit the read itself
    // The host the fake ERP listens on, which the built sentences name.
    const QString host = "127.0.0.1";
    const QList<QPair<ErpFakes::Failure, QString>> cases = {
        {ErpFakes::Failure::SuccessFalse, "Invoice date is in a locked period."},
        {ErpFakes::Failure::NotFoundMessage, "No sell with id 9."},
        {ErpFakes::Failure::NotFoundBare, "This ERP address does not have the Velto API (HTTP 404)."},
        {ErpFakes::Failure::ServerInner, "Database is busy."},
        {ErpFakes::Failure::ServerEmpty, "HTTP 500 from " + host + "."},
        {ErpFakes::Failure::NotJson, "The answer from " + host + " was not JSON (HTTP 200)."},
        {ErpFakes::Failure::RateLimited, "The ERP is rate-limiting (60 requests a minute). Wait a minute, and fetch "
                                         "larger pages rather than many small ones."},
    };
    for (const auto &[failure, sentence] : cases) {
        erp->fail(failure);
        const Answer a = run("erp_get", {{"resource", "sells"}, {"id", 9}});
        EXPECT_TRUE(a.isError) << sentence.toStdString();
        EXPECT_EQ(a.text, header() + sentence);
    }
}

// The limit counts characters as Characters::count sees them, where "e" plus a combining accent is
// one. Worked: room = 60000 minus the count of the header and the indented JSON frame, so a note
// of room characters makes an answer of exactly 60000, which stays whole.
TEST_F(ErpToolsTest, LongAnswersAreCutAtSixtyThousandCharactersNeverInsideOne)
{
    connect();
    const QString e = "e\u0301"; // one character, two code units
    const QString frame = header() + "{\n    \"note\": \"\"\n}";
    const int room = 60000 - Characters::count(frame);
    erp->answer("resources", QJsonObject{{"note", e.repeated(room)}});
    Answer a = run("erp_resources");
    EXPECT_FALSE(a.isError);
    EXPECT_EQ(Characters::count(a.text), 60000);
    EXPECT_FALSE(a.text.contains("cut at")) << "exactly 60000 characters stay whole";

    // One character more, anywhere: the cut falls inside the note.
    erp->answer("resources", QJsonObject{{"note", e.repeated(room + 1)}});
    a = run("erp_resources");
    EXPECT_TRUE(a.text.contains("cut at"));
    erp->answer("resources", QJsonObject{{"note", e.repeated(room + 40)}});
    a = run("erp_resources");
    EXPECT_FALSE(a.isError);
    const QString hint = "\n… cut at 60000 characters. Ask for fewer rows (limit), fewer columns (columns), or a "
                         "narrower from/to.";
    ASSERT_TRUE(a.text.endsWith(hint));
    // The kept part is exactly 60000 characters, ends on a whole accented character, and the hint
    // follows it.
    const QString kept = a.text.chopped(hint.size());
    EXPECT_EQ(Characters::count(kept), 60000);
    EXPECT_TRUE(kept.endsWith(e)) << "the last character is whole";
    EXPECT_TRUE(kept.startsWith(header()));
}

// erp_prepare posts the data with commit=0, shows the ERP's "result" indented, and stores a
// pending write under an id of "p" plus 12 hex digits. The action defaults to create.
TEST_F(ErpToolsTest, APreparedWriteIsADryRunWithAPendingId)
{
    connect("Quenby Foods", kGstin, {"read", "write:sells"});
    erp->answer("write/sells/create", QJsonObject{{"success", true}, {"result", QJsonObject{{"final_total", 118}}}});
    const QJsonObject data{{"contact_id", 12}, {"products", QJsonArray{QJsonObject{{"product_id", 3}, {"quantity", 1}}}}};
    const Answer a = run("erp_prepare", {{"resource", "sells"}, {"data", data}});
    ASSERT_FALSE(a.isError) << a.text.toStdString();
    const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(header() + "DRY RUN — nothing was written.\n\n{\n    \"final_total\": 118\n}\n\n"
                                              "pending_id: ") +
        "p[0-9a-f]{12}" +
        QRegularExpression::escape("\nShow the CA what this will do. When they want it, call erp_commit with this "
                                   "pending_id — Velto will ask them to approve it in a dialog.")));
    EXPECT_TRUE(shape.match(a.text).hasMatch()) << a.text.toStdString();
    // The pending map holds action, resource and preview, so a later commit does not depend on
    // what the caller sends again.
    ASSERT_EQ(ErpTools::pending.size(), 1);
    const ErpPending stored = ErpTools::pending.begin().value();
    EXPECT_EQ(stored.action, "create");
    EXPECT_EQ(stored.resource, "sells");
    EXPECT_EQ(stored.preview, QJsonObject({{"final_total", 118}}));

    // The same data as JSON text sends the same form, and the ERP is only asked to try.
    const QByteArray asObject = asks().last().body;
    // Data given as JSON text must produce a byte-identical form body.
    run("erp_prepare", {{"resource", "sells"}, {"data", QString::fromUtf8(QJsonDocument(data).toJson())}});
    EXPECT_EQ(asks().last().body, asObject);
    const QUrlQuery form(QString::fromUtf8(asObject));
    EXPECT_EQ(form.queryItemValue("commit"), "0");
    EXPECT_EQ(QJsonDocument::fromJson(form.queryItemValue("data", QUrl::FullyDecoded).toUtf8()).object(), data);
    EXPECT_EQ(asks().last().method, "POST");
    EXPECT_EQ(asks().last().path, "/erp/api/cli/v1/write/sells/create");

    // No "result": an empty preview, still a pending id.
    erp->answer("write/sells/update", QJsonObject{{"ok", true}});
    // With no "result", the preview is an empty object printed as "{\n}", and a pending id is
    // still stored.
    const Answer u = run("erp_prepare", {{"resource", "sells"}, {"action", "update"}, {"data", R"({"id": 5})"}});
    EXPECT_TRUE(u.text.startsWith(header() + "DRY RUN — nothing was written.\n\n{\n}\n\npending_id: p"))
        << u.text.toStdString();
    // Three pending writes: the two create dry runs and this update.
    EXPECT_EQ(ErpTools::pending.size(), 3);
}

// Checks are made in order: the write scope first (so even the invalid action "delete" gets the
// scope sentence), then the action's exact spelling, then that data is a non-empty JSON object,
// given either as an object or as JSON text. All of this happens before the ERP is asked.
TEST_F(ErpToolsTest, APrepareIsRefusedBeforeTheErpIsAskedToWrite)
{
    connect("Quenby Foods", kGstin, {"read"});
    Answer a = run("erp_prepare", {{"resource", "sells"}, {"action", "delete"}, {"data", 5}});
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, header() + "Quenby Foods allowed Velto to read only. Writing sells needs their approval — the CA "
                                 "sends a new request from Velto → Ledgora ERP… with \"raise invoices\" ticked, and the "
                                 "client ticks it when approving.");

    connect("Quenby Foods", kGstin, {"read", "write:sells"});
    const QString dataRule = "data must be a JSON object with the fields erp_schema lists.";
    const QList<QPair<QJsonObject, QString>> cases = {
        {{{"action", "Create"}, {"data", R"({"a":1})"}}, "action is create or update."},
        {{{"action", "update "}, {"data", R"({"a":1})"}}, "action is create or update."},
        {{{"data", QJsonObject()}}, dataRule},
        {{{"data", "{}"}}, dataRule},
        {{{"data", QJsonArray{1}}}, dataRule},
        {{{"data", "[1]"}}, dataRule},
        {{{"data", 5}}, dataRule},
        {{{"data", "contact 12"}}, dataRule},
        {{}, dataRule},
    };
    for (const auto &[args, sentence] : cases) {
        QJsonObject withResource = args;
        withResource.insert("resource", "sells");
        a = run("erp_prepare", withResource);
        EXPECT_TRUE(a.isError);
        EXPECT_EQ(a.text, sentence) << show(args);
    }
    // None of the refused prepares reached the ERP.
    EXPECT_TRUE(asks().isEmpty());

    // A refused dry run keeps nothing, whether the ERP says so in a 200 or in an error status.
    erp->fail(ErpFakes::Failure::SuccessFalse);
    a = run("erp_prepare", {{"resource", "sells"}, {"data", R"({"a":1})"}});
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, header() + "The ERP refused the dry run: Invoice date is in a locked period.\nFix the data "
                                 "(erp_schema says what it needs) and prepare again.");
    erp->fail(ErpFakes::Failure::ServerInner);
    a = run("erp_prepare", {{"resource", "sells"}, {"data", R"({"a":1})"}});
    EXPECT_TRUE(a.isError);
    EXPECT_TRUE(a.text.contains("The ERP refused the dry run: Database is busy.")) << a.text.toStdString();
    EXPECT_FALSE(a.text.contains("pending_id"));
    EXPECT_TRUE(ErpTools::pending.isEmpty());
}

// A commit asks the CA in a warning dialog built from the stored preview. It then posts the stored
// data with commit=1 and shows the ERP's result. The id works once.
TEST_F(ErpToolsTest, ACommitWritesOnlyWhatTheCaApproved)
{
    connect("Quenby Foods", kGstin, {"read", "write:sell_lines"});
    const QJsonObject preview{{"contact", "Acme Stores"}, {"final_total", 1180}};
    erp->answer("write/sell_lines/create", QJsonObject{{"result", preview}});
    const QString id = prepare({{"resource", "sell_lines"}, {"data", R"({"contact_id":12})"}});
    // 13 characters: "p" plus twelve hex digits.
    ASSERT_EQ(id.size(), 13);
    // The commit gets a different answer from the dry run, so the shown result proves the write
    // went out.
    erp->answer("write/sell_lines/create", QJsonObject{{"success", true}, {"result", QJsonObject{{"id", 77}}}});

    Answer a = run("erp_commit", {{"pending_id", id}});
    EXPECT_FALSE(a.isError) << a.text.toStdString();
    EXPECT_EQ(a.text, "Written to Quenby Foods's books.\n\n{\n    \"id\": 77\n}");
    ASSERT_EQ(asked.size(), 1);
    const Dialogs::Confirm &d = asked.first();
    // The title capitalises the action and shows the resource with underscores as spaces.
    EXPECT_EQ(d.title, "Create sell lines for Quenby Foods?");
    EXPECT_EQ(d.text, "GSTIN " + kGstin + " ✓ matches the ERP business Quenby Foods LLP. The client approved this "
                      "connection (Asha Mehta). What is written is exactly the preview below — nothing else will be "
                      "sent.");
    EXPECT_EQ(d.approve, "Create");
    EXPECT_EQ(d.cancel, "Cancel");
    EXPECT_EQ(d.style, Dialogs::Style::Warning);
    EXPECT_EQ(d.detail, "Client     Quenby Foods\nGSTIN      " + kGstin + "\nParty      Acme Stores\n"
                        "TOTAL      ₹1,180.00\n");
    const RecordedRequest write = asks().last();
    EXPECT_EQ(write.method, "POST");
    const QUrlQuery form(QString::fromUtf8(write.body));
    EXPECT_EQ(form.queryItemValue("commit"), "1");
    // Exactly the data the prepare stored is sent.
    EXPECT_EQ(form.queryItemValue("data", QUrl::FullyDecoded), R"({"contact_id":12})");
    EXPECT_EQ(write.header("Authorization"), "Bearer tok-" + kGstin);
    // The identity was checked afresh although it was fresh.
    EXPECT_EQ(whoamis(), 2);

    // Single use.
    a = run("erp_commit", {{"pending_id", id}});
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, "No prepared write with that id — it may have expired (20 minutes) or already been used. Call "
                      "erp_prepare again.");
    // Missing pending_id gives the same sentence as an unknown one, and no dialog is shown.
    EXPECT_EQ(run("erp_commit").text, a.text);
    EXPECT_EQ(asked.size(), 1);
}

// Each way a commit can end short of a write spends the id, so the same id gives the unknown-id
// sentence afterwards.
TEST_F(ErpToolsTest, ADeclinedOrRefusedWriteWritesNothingAndSpendsTheId)
{
    connect("Quenby Foods", kGstin, {"read", "write:sells"});
    const QString noId = "No prepared write with that id — it may have expired (20 minutes) or already been used. "
                         "Call erp_prepare again.";
    QString id = prepare({{"resource", "sells"}, {"action", "update"}, {"data", R"({"id":5})"}});
    // The dialog is answered no, so nothing is sent.
    yes = false;
    const int before = int(asks().size());
    Answer a = run("erp_commit", {{"pending_id", id}});
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, "The CA did not approve this write. Nothing was written. Stop, and ask them what to change.");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, "Update sells for Quenby Foods?");
    EXPECT_EQ(asked[0].approve, "Update");
    // The request count did not change, so nothing was posted.
    EXPECT_EQ(asks().size(), before) << "nothing was sent";
    EXPECT_EQ(run("erp_commit", {{"pending_id", id}}).text, noId);

    // An ERP that now opens another business's books: the CA is never asked.
    yes = true;
    id = prepare({{"resource", "sells"}, {"data", R"({"id":5})"}});
    erp->answer("whoami", QJsonObject{{"business", "Other Works"}, {"business_gstin", kOther}});
    a = run("erp_commit", {{"pending_id", id}});
    EXPECT_TRUE(a.isError);
    EXPECT_TRUE(a.text.startsWith("Stopped: Quenby Foods's GSTIN is")) << a.text.toStdString();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(run("erp_commit", {{"pending_id", id}}).text, noId);

    // No token: this sentence stops short.
    erp->answer("whoami", QJsonObject{{"business_gstin", kGstin}});
    id = prepare({{"resource", "sells"}, {"data", R"({"id":5})"}});
    // Without a token, the commit stops with a sentence that, unlike the read tools', has no
    // advice about reconnecting.
    ErpTools::tokenFor = [](const QString &) { return std::nullopt; };
    a = run("erp_commit", {{"pending_id", id}});
    EXPECT_EQ(a.text, "The connection for Quenby Foods is missing its token on this computer.");
    EXPECT_TRUE(a.isError);
    // Puts the vault lookup back for the last case.
    ErpTools::tokenFor = &ErpVault::token;

    // Approved, but the ERP refuses.
    id = prepare({{"resource", "sells"}, {"data", R"({"id":5})"}});
    // The CA approves, but the ERP's refusal still ends the commit as an error.
    erp->answer("write/sells/create", QJsonObject{{"success", false}, {"message", "Stock is short."}});
    a = run("erp_commit", {{"pending_id", id}});
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, "The CA approved, but the ERP refused the write: Stock is short.. Nothing was written — tell the CA.");
    EXPECT_EQ(run("erp_commit", {{"pending_id", id}}).text, noId);
}

// The CA is asked about a write only once the ERP has said whose books it
// opens, long after the call began. The question still lives as long as the
// call: nobody answering for ten minutes, or the caller going while the ERP
// answers or while the CA looks, writes nothing, even when the CA presses
// Create on a question already closed; a caller gone is never asked.
TEST_F(ErpToolsTest, AWriteQuestionLivesAsLongAsItsCall)
{
    connect("Quenby Foods", kGstin, {"read", "write:sells"});
    const double scale = Dispatch::timeScale;
    int told = 0;
    // Counts how often the caller is told that the agent stopped waiting.
    BrowserMCP::onDropped = [&told](QObject *) { ++told; };
    // Restores the time scale and the drop notice even when an ASSERT leaves the test early.
    auto restore = qScopeGuard([scale] {
        Dispatch::timeScale = scale;
        BrowserMCP::onDropped = &BrowserMCP::showStoppedWaiting;
    });
    // The identity check waits until the test lets it answer.
    struct Gate {
        // Set by the handler once the identity check has arrived.
        std::atomic<bool> asked{false};
        // Each permit lets one identity check answer.
        QSemaphore answer;
    };
    // Shared so the server's handler keeps the gate alive while a request is still running.
    auto gate = std::make_shared<Gate>();
    erp->server.on("GET", "/erp/api/cli/v1/whoami", [gate](const RecordedRequest &) {
        gate->asked = true;
        // Waits at most 20 s for a permit, so a failed test cannot hold the server forever.
        gate->answer.tryAcquire(1, 20000);
        return FakeReply::json(QJsonObject{{"business", "Quenby Foods LLP"}, {"business_gstin", kGstin}});
    });
    enum class Leaves { Never, WhileTheErpAnswers, WhileTheCaLooks };
    const QString stopped = "The agent stopped waiting; nothing was done.";
    const struct {
        const char *what;
        Leaves leaves;
        QString answer;
        int asked;
    } cases[] = {
        {"nobody answers for 10 minutes", Leaves::Never,
         "The CA did not answer within 10 minutes. Nothing was written.", 1},
        {"the caller goes while the ERP answers", Leaves::WhileTheErpAnswers, stopped, 0},
        {"the caller goes while the CA looks", Leaves::WhileTheCaLooks, stopped, 1},
    };
    // Each case expects: the answer sentence, how many questions were shown (all of them closed),
    // one drop notice only for a caller gone, no write sent, and a spent id.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // One permit is given in advance so the prepare's own identity check does not block.
        gate->answer.release(); // the prepare's own check answers at once
        const QString id = prepare({{"resource", "sells"}, {"data", R"({"id":5})"}});
        // Drains any permit the prepare left unused, so the commit's check really waits.
        gate->answer.acquire(gate->answer.available());
        gate->asked = false;
        // Cleared so the "nothing was written" check sees only the commit's requests.
        erp->server.clearRequests();
        told = 0;
        // Ending this marks the caller as gone.
        auto life = std::make_shared<CallLife>();
        // Records each question shown and closed; in the last case it ends the call while the
        // question is showing.
        QuestionsLeftOpen ca([&] {
            if (c.leaves == Leaves::WhileTheCaLooks)
                life->end();
        });
        // Shared so the completion can store the reply after this loop iteration has moved on.
        auto result = std::make_shared<std::optional<QJsonObject>>();
        // Requests keep their own time at this scale; the question takes 0.3 s.
        Dispatch::timeScale = 0.1;
        // The completion is tied to the call's life, so a caller gone has no reply to receive.
        server->call("erp_commit", {{"pending_id", id}},
                     ToolDone([result](const QJsonObject &r) { *result = r; }, life));
        // The commit is now blocked inside the identity check.
        ASSERT_TRUE(waitFor([&] { return gate->asked.load(); }));
        Dispatch::timeScale = 0.0005;
        // The call ends while the ERP has not yet answered, so no question may follow.
        if (c.leaves == Leaves::WhileTheErpAnswers)
            life->end();
        // Lets the identity check answer.
        gate->answer.release();
        ASSERT_TRUE(waitFor([&] { return result->has_value(); }));
        // Restored before the follow-up commit below.
        Dispatch::timeScale = scale;
        EXPECT_EQ((*result)->value("content")[0]["text"].toString(), c.answer);
        EXPECT_TRUE((*result)->value("isError").toBool());
        EXPECT_EQ(ca.shown.size(), c.asked);
        EXPECT_EQ(ca.closed, c.asked) << "the question stayed open";
        EXPECT_EQ(told, c.answer == stopped ? 1 : 0) << "the CA hears once that nothing was done";
        EXPECT_TRUE(asks().isEmpty()) << "nothing was written";
        // Compares the first 32 characters, which are the fixed start of the unknown-id sentence.
        EXPECT_EQ(run("erp_commit", {{"pending_id", id}}).text.left(32), "No prepared write with that id —")
            << "the id is spent";
    }
}

// The write left and its answer was lost: it may be in the books already,
// so the answer never says nothing was written.
TEST_F(ErpToolsTest, AWriteWhoseAnswerWasLostMayHaveHappened)
{
    connect("Quenby Foods", kGstin, {"read", "write:sells"});
    erp->answer("whoami", QJsonObject{{"business", "Quenby Foods LLP"}, {"business_gstin", kGstin}});
    const QString id = prepare({{"resource", "sells"}, {"data", R"({"id":5})"}});
    FakeReply drop;
    // A reply marked to drop closes the connection instead of answering.
    drop.drop = true;
    erp->server.on("POST", "/erp/api/cli/v1/write/sells/create", drop);
    // The dry run posted to this same path, so it is cleared to count only the commit's write.
    erp->server.clearRequests(); // the dry run went to the same address
    const Answer a = run("erp_commit", {{"pending_id", id}});
    EXPECT_TRUE(a.isError);
    EXPECT_TRUE(a.text.startsWith("The CA approved and the write was sent, but no whole answer came back: "))
        << a.text.toStdString();
    EXPECT_TRUE(a.text.endsWith(" The write may have reached the ERP: check Quenby Foods's books there before trying "
                                "again — tell the CA."))
        << a.text.toStdString();
    EXPECT_FALSE(a.text.contains("Nothing was written"));
    EXPECT_TRUE(a.text.contains("before a reply. The write may")) << "the reason is a sentence of its own";
    EXPECT_EQ(erp->server.requestsTo("/erp/api/cli/v1/write/sells/create").size(), 1);
}

// created is in seconds. Worked: 1199 s old is still usable, 1200 s old is gone and removed when a
// commit looks it up, and a later prepare also removes one 5000 s old.
TEST_F(ErpToolsTest, APreparedWriteLastsTwentyMinutes)
{
    connect("Quenby Foods", kGstin, {"read", "write:sells"});
    const QString fresh = prepare({{"resource", "sells"}, {"data", R"({"id":5})"}});
    const QString stale = prepare({{"resource", "sells"}, {"data", R"({"id":6})"}});
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    ErpTools::pending[fresh].created = now - 1199;
    ErpTools::pending[stale].created = now - 1200;
    EXPECT_TRUE(run("erp_commit", {{"pending_id", stale}}).text.startsWith("No prepared write with that id"));
    EXPECT_FALSE(ErpTools::pending.contains(stale)) << "swept";
    const Answer a = run("erp_commit", {{"pending_id", fresh}});
    EXPECT_TRUE(a.text.startsWith("Written to Quenby Foods's books.")) << a.text.toStdString();

    // Preparing sweeps too.
    const QString old = prepare({{"resource", "sells"}, {"data", R"({"id":7})"}});
    ErpTools::pending[old].created = now - 5000;
    prepare({{"resource", "sells"}, {"data", R"({"id":8})"}});
    EXPECT_FALSE(ErpTools::pending.contains(old));
}

// The dialog's detail is built from the preview. Known invoice fields become labelled lines, a
// preview with none of them is printed as indented JSON, and any other value is printed as text
// after a blank line.
TEST(ErpSummary, ThePreviewTheCaReads)
{
    // A connection built directly, without the vault or any server.
    const ErpConnection c{"ID", 1, "Quenby Foods", kGstin, "https://erp.example.in", "Quenby Foods LLP", kGstin, "Asha",
                          {"read"}, 0, 0};
    const QString top = "Client     Quenby Foods\nGSTIN      " + kGstin + "\n";
    const QJsonObject invoice{
        {"contact", "Acme Stores"},
        {"location", 3},
        {"status", "final"},
        {"lines", QJsonArray{QJsonObject{{"name", "Basmati rice premium quality 25 kg bag, export grade"},
                                         {"quantity", 2},
                                         {"unit_price", 1500},
                                         {"line_total", 3000}},
                             QJsonObject{{"variation_id", 41}, {"quantity", 1.5}, {"unit_price", 200.5}},
                             QJsonObject{{"line_total", 10}}}},
        {"subtotal", 3310.75},
        {"discount", 0},
        {"shipping", 0},
        {"final_total", 3906.69},
        {"paying_now", 0},
    };
    // Each preview with the exact text expected after the client and GSTIN lines.
    struct Case {
        QJsonValue preview;
        QString expected;
    };
    // Worked: the long item name is cut to 34 characters. A line without a name shows its
    // variation_id, and one with neither shows "item". Missing quantity, price or total stay
    // blank. Amounts are in rupees with grouping and two decimals. A zero discount or shipping is
    // left out, as is a non-number like "x", while a zero paying_now still shows "Paid now ₹0.00".
    const QList<Case> cases = {
        {invoice, top + "Party      Acme Stores\nLocation   3\nStatus     final\n\n"
                        "  Basmati rice premium quality 25 kg 2 × ₹1,500.00 = ₹3,000.00\n"
                        "  41                                 1.5 × ₹200.50 = \n"
                        "  item                                ×  = ₹10.00\n"
                        "\nBefore tax ₹3,310.75\nTOTAL      ₹3,906.69\nPaid now   ₹0.00\n"},
        {QJsonObject{{"lines", QJsonArray()}, {"discount", 5}, {"shipping", "x"}, {"final_total", 10}},
         top + "\n\nDiscount   ₹5.00\nTOTAL      ₹10.00\n"},
        {QJsonObject{{"final_total", 10}}, top + "TOTAL      ₹10.00\n"},
        {QJsonObject{{"id", 5}, {"name", "x"}}, top + "\n{\n    \"id\": 5,\n    \"name\": \"x\"\n}"},
        {QJsonValue("queued"), top + "\nqueued"},
        {QJsonValue(12.5), top + "\n12.5"},
    };
    // ErpPending is built with connection, resource, action, data text, preview and creation time,
    // in that order.
    for (const Case &k : cases)
        EXPECT_EQ(ErpTools::summary(ErpPending{c, "sells", "create", "{}", k.preview, 0}), k.expected)
            << show(k.preview);
}

// wholeNumber takes numbers, truncated toward zero (so -3.5 gives -3), and strings of an optional
// sign and digits only. Anything out of range, spaces, exponents, bools, null, arrays and
// undefined give none.
TEST(ErpArguments, WholeNumbersAndPairs)
{
    const QList<QPair<QJsonValue, std::optional<qint64>>> ints = {
        {12, 12},
        {12.9, 12},
        {-3.5, -3},
        {"+7", 7},
        {"-7", -7},
        {"7 ", std::nullopt},
        {"", std::nullopt},
        {"1e3", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {1e300, std::nullopt},
        {QJsonValue(qint64(9007199254740993)), 9007199254740993},
        {true, std::nullopt},
        {QJsonValue::Null, std::nullopt},
        {QJsonArray{1}, std::nullopt},
        {QJsonValue(), std::nullopt},
    };
    for (const auto &[value, expected] : ints)
        EXPECT_EQ(JsonFields::wholeNumber(value), expected) << show(value);

    // Object form: values are trimmed, the "_" key is dropped, and empty values are dropped.
    const QJsonObject asObject{{"Rice", " 1006 "}, {"Oil", 1507}, {"_", "x"}, {"Salt", ""}, {"Sugar", true}};
    EXPECT_EQ(ErpTools::pairs(asObject, "product", "code"), (QMap<QString, QString>{{"Rice", "1006"}}));
    // With the fourth argument true, a number is taken as text too, but a bool is still dropped.
    EXPECT_EQ(ErpTools::pairs(asObject, "product", "code", true),
              (QMap<QString, QString>{{"Oil", "1507"}, {"Rice", "1006"}}));
    const QJsonArray asList{QJsonObject{{"counterparty", "Acme"}, {"ledger", "Sundry Debtors"}},
                            QJsonObject{{"counterparty", "Acme"}, {"ledger", "Acme Ltd"}},
                            QJsonObject{{"counterparty", " "}, {"ledger", "x"}},
                            QJsonObject{{"counterparty", "Zed"}}, QJsonValue("loose")};
    // List form: key from the first field and value from the second. A later duplicate replaces an
    // earlier one; blank keys, a missing value and entries that are not objects are dropped.
    EXPECT_EQ(ErpTools::pairs(asList, "counterparty", "ledger"), (QMap<QString, QString>{{"Acme", "Acme Ltd"}}));
    // A value that is neither an object nor an array gives no pairs.
    EXPECT_TRUE(ErpTools::pairs("text", "a", "b").isEmpty());
}

// The tool definitions come in a fixed order of thirteen, and their names are exactly the set
// names() reports. The schema checks pick tools by position in that order.
TEST(ErpDefinitions, ThirteenToolsInTheirOrder)
{
    // Tool::obj is the builder passed in to make each schema.
    const QJsonArray tools = ErpTools::definitions(&Tool::obj);
    QStringList names;
    for (const QJsonValue &t : tools)
        names << t["name"].toString();
    EXPECT_EQ(names, (QStringList{"erp_connections", "erp_resources", "erp_schema", "erp_list", "erp_gst", "erp_gstr1",
                                  "gstr2b_reconcile", "bank_statement", "erp_get", "erp_trial_balance", "erp_prepare",
                                  "erp_commit", "erp_connect_code"}));
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()), ErpTools::names());
    // erp_connections takes no inputs, so its schema is an object with empty properties.
    EXPECT_EQ(tools[0]["inputSchema"], (QJsonObject{{"type", "object"}, {"properties", QJsonObject()}}));
    const QJsonObject list = tools[3]["inputSchema"].toObject();
    EXPECT_EQ(list["required"], (QJsonArray{"resource"}));
    EXPECT_EQ(list["properties"]["filters"]["items"]["required"], (QJsonArray{"field", "value"}));
    EXPECT_EQ(list["properties"]["columns"]["items"], (QJsonObject{{"type", "string"}}));
    EXPECT_EQ(list["properties"]["limit"],
              (QJsonObject{{"type", "integer"}, {"description", "up to 500, default 100"}}));
    // erp_gst lists from and to as required, unlike the other read tools checked here.
    EXPECT_EQ(tools[4]["inputSchema"]["required"], (QJsonArray{"kind", "from", "to"}));
    EXPECT_EQ(tools[10]["inputSchema"]["properties"]["action"],
              (QJsonObject{{"type", "string"}, {"enum", QJsonArray{"create", "update"}}}));
    // The address description names the default base the connect code falls back to.
    EXPECT_EQ(tools[12]["inputSchema"]["properties"]["erp_address"]["description"],
              "the client's ERP address, only if the CA named one; default " + ErpConnect::defaultBase);
    // gstr2b_reconcile is at position 6; each item of ai_matches needs all four fields.
    EXPECT_EQ(tools[6]["inputSchema"]["properties"]["ai_matches"]["items"]["required"],
              (QJsonArray{"gstin", "books", "g2b", "reason"}));
}

} // namespace
