/*
 * Exercises ErpConnect's pairing against a fake cloud and a fake ERP: listing the CA's clients,
 * `start` (a cloud ticket, then an ERP connect/start request), polling that request until the
 * client decides, and redeeming a typed code. Each path ends either in a connection saved in
 * ErpVault or in one sentence. The fixture signs in through the seat file, lists two clients and
 * cans a start answer. Tests change these with setTicket, answer and fail, and remove the seat
 * file to sign out. The helpers turn each two-value callback into a pair, awaited through
 * TestKit::await.
 */
#include "ErpFixture.h"
#include "erp/ErpConnect.h"

#include <QJsonArray>
#include <QUrlQuery>

using namespace ErpFakes;
using namespace TestKit;

namespace {

// Client 42's GSTIN; approvals and redeemed codes are matched against it.
const QString kGstin = "24AAQFK5512M1Z8";

using StartAnswer = std::pair<std::optional<ErpConnect::Started>, std::optional<QString>>;
using RedeemAnswer = std::pair<std::optional<ErpConnection>, std::optional<QString>>;

class ErpConnectTest : public ErpTest {
protected:
    void SetUp() override
    {
        ErpTest::SetUp();
        // Client 43 has no GSTIN, which makes any link approval for it fail.
        cloud->setClients(QJsonArray{
            QJsonObject{{"id", 42}, {"company_name", "Quenby Traders"}, {"gstin", kGstin}},
            QJsonObject{{"id", 43}, {"company_name", "No Gstin Co"}},
        });
        // The approve link sits under the ERP base, which start requires.
        erp->answer("connect/start", QJsonObject{{"request_id", "req-1"},
                                                 {"poll_secret", "sec-1"},
                                                 {"code", "K7Q2-M9XD"},
                                                 {"approve_url", erp->base() + "/connect/req-1"},
                                                 {"expires_at", 1900000000}});
    }

    StartAnswer start(qint64 companyId, const QString &base, bool invoices = false)
    {
        return await<StartAnswer>([&](auto done) {
            ErpConnect::start(companyId, base, invoices,
                              [done](const auto &s, const auto &e) { done(StartAnswer{s, e}); });
        });
    }
    ErpConnect::PollResult poll(const ErpConnect::Started &s)
    {
        return await<ErpConnect::PollResult>([&](auto done) { ErpConnect::poll(s, done); });
    }
    RedeemAnswer redeem(const QString &base, const QString &code)
    {
        return await<RedeemAnswer>([&](auto done) {
            ErpConnect::redeem(base, code, [done](const auto &c, const auto &e) { done(RedeemAnswer{c, e}); });
        });
    }
    // A successful start for client 42. On failure the test is marked failed and an empty Started
    // comes back, so later steps still run.
    ErpConnect::Started started()
    {
        const auto [s, error] = start(42, erp->base());
        EXPECT_TRUE(s) << error.value_or("").toStdString();
        return s.value_or(ErpConnect::Started{});
    }
    // Both servers are counted, so early failures can be shown to send nothing at all.
    int requestsSent() const { return cloud->server.requests().size() + erp->server.requests().size(); }
};

TEST_F(ErpConnectTest, ClientsComeFromTheCloudWithTheSeatToken)
{
    using Clients = std::pair<QList<QJsonObject>, std::optional<QString>>;
    const auto list = [] {
        return await<Clients>([](auto done) {
            ErpConnect::clients([done](const auto &l, const auto &e) { done(Clients{l, e}); });
        });
    };
    Clients got = list();
    ASSERT_EQ(got.first.size(), 2);
    EXPECT_EQ(got.first[0].value("company_name").toString(), "Quenby Traders");
    EXPECT_FALSE(got.second);
    // The cloud is called with the seat token read from the seat file.
    EXPECT_EQ(cloud->server.requests().last().header("Authorization"), "Bearer seat-1");

    // Without the seat file, the list fails before any request is made.
    QFile::remove(SEAT_ENV);
    cloud->server.clearRequests();
    got = list();
    EXPECT_TRUE(got.first.isEmpty());
    EXPECT_EQ(got.second.value_or(""), "Not signed in to Hallix.");
    EXPECT_EQ(cloud->server.requests().size(), 0);
}

TEST_F(ErpConnectTest, StartAsksTheCloudForATicketAndTheErpForARequest)
{
    // The base is given with the API suffix and a trailing slash and comes back normalised.
    // invoices = true asks for write access.
    const auto [s, error] = start(42, erp->base() + "/api/cli/v1/", true);
    ASSERT_TRUE(s) << error.value_or("").toStdString();
    EXPECT_FALSE(error);
    EXPECT_EQ(s->base, erp->base());
    EXPECT_EQ(s->requestId, "req-1");
    EXPECT_EQ(s->secret, "sec-1");
    EXPECT_EQ(s->code, "K7Q2-M9XD");
    EXPECT_EQ(s->url, erp->base() + "/connect/req-1");
    EXPECT_EQ(s->expires, 1900000000.0);
    EXPECT_EQ(s->companyId, 42);
    // Company name and GSTIN come from the cloud side, and expires is expires_at read as a double.
    EXPECT_EQ(s->company, "Quenby Traders");
    EXPECT_EQ(s->gstin, kGstin);

    const auto ticket = cloud->server.requestsTo("/cli/erp_ticket");
    ASSERT_EQ(ticket.size(), 1);
    EXPECT_EQ(ticket[0].method, "POST");
    EXPECT_EQ(ticket[0].header("Authorization"), "Bearer seat-1");
    EXPECT_EQ(ticket[0].header("Content-Type"), "application/json");
    // The ticket is a JSON POST for the chosen company, sent under the seat token.
    EXPECT_EQ(ticket[0].json(), QJsonObject({{"company_id", 42}}));

    const auto connect = erp->server.requestsTo("/erp/api/cli/v1/connect/start");
    ASSERT_EQ(connect.size(), 1);
    // connect/start carries no Authorization header; the cloud's ticket goes in the form instead.
    EXPECT_TRUE(connect[0].header("Authorization").isEmpty());
    EXPECT_EQ(connect[0].header("Content-Type"), "application/x-www-form-urlencoded");
    const QUrlQuery form(QString::fromUtf8(connect[0].body));
    EXPECT_EQ(form.queryItemValue("ticket"), "co-ticket");
    EXPECT_EQ(form.queryItemValue("want_write"), "1");

    // want_write follows the invoices flag, so false sends "0".
    start(42, erp->base(), false);
    EXPECT_EQ(QUrlQuery(QString::fromUtf8(erp->server.requests().last().body)).queryItemValue("want_write"), "0");
}

TEST_F(ErpConnectTest, StartFailuresAreOneSentenceEach)
{
    // Found before any request: still answered later, on the main thread.
    EXPECT_EQ(start(42, "http://erp.example.in").second.value_or(""), "The ERP address must be an https:// address.");
    // Signing out gives its own sentence. Neither this failure nor the http one reached either
    // server.
    QFile::remove(SEAT_ENV);
    EXPECT_EQ(start(42, erp->base()).second.value_or(""), "Not signed in to Hallix.");
    EXPECT_EQ(requestsSent(), 0);
    // The seat file is restored for the remaining cases.
    writeSecret(SEAT_ENV, "PAVI_SEAT_TOKEN=seat-1\n");

    // The cloud's refusal is passed on after a fixed prefix; 99 is not one of the fixture's
    // clients.
    EXPECT_EQ(start(99, erp->base()).second.value_or(""),
              "Hallix would not issue the request: That company is not linked to you.");
    // A ticket answer without a company object is refused as "no ticket", even though it has a
    // ticket.
    cloud->setTicket(QJsonObject{{"ticket", "t"}});
    EXPECT_EQ(start(42, erp->base()).second.value_or(""), "Hallix would not issue the request: no ticket");
    cloud->setTicket(QJsonObject{{"ticket", "t"}, {"company", QJsonObject{{"name", "Quenby Traders"}}}});

    // At start, a bare 404 means the ERP lacks connect, worded differently from the API call's
    // 404.
    erp->fail(Failure::NotFoundBare);
    EXPECT_EQ(start(42, erp->base()).second.value_or(""), "This ERP does not support Velto connect yet (HTTP 404).");
    // Other ERP errors get a start-specific prefix.
    erp->fail(Failure::ServerInner);
    EXPECT_EQ(start(42, erp->base()).second.value_or(""), "The ERP would not start the request: Database is busy.");
    erp->fail(Failure::None);

    const QString elsewhere = "The ERP returned an approval link for a different address. Not using it.";
    // Three links are refused: another host, the right host with a path other than /connect/, and
    // the base followed directly by "x", which shares the base as a text prefix yet still fails.
    for (const QString &link : {QString("https://evil.example/connect/req-1"), erp->base() + "/settings/req-1",
                                erp->base() + "x/connect/req-1"}) {
        erp->answer("connect/start",
                    QJsonObject{{"request_id", "r"}, {"poll_secret", "s"}, {"code", "c"}, {"approve_url", link}});
        const auto [s, error] = start(42, erp->base());
        EXPECT_FALSE(s) << link.toStdString();
        EXPECT_EQ(error.value_or(""), elsewhere) << link.toStdString();
    }

    // Without "expires_at" the request has no known expiry; the company id
    // falls back to the one asked for.
    erp->answer("connect/start", QJsonObject{{"request_id", "r"},
                                             {"poll_secret", "s"},
                                             {"code", "c"},
                                             {"approve_url", erp->base() + "/connect/r"}});
    // The ticket answer set earlier names the company but gives no GSTIN, so gstin comes back
    // empty.
    const auto [s, error] = start(42, erp->base());
    ASSERT_TRUE(s) << error.value_or("").toStdString();
    EXPECT_EQ(s->expires, 0);
    EXPECT_EQ(s->companyId, 42);
    EXPECT_EQ(s->gstin, "");

    // poll_secret is missing, and that is reported as an unknown error before the bad approve_url
    // "x" is looked at.
    erp->answer("connect/start", QJsonObject{{"request_id", "r"}, {"code", "c"}, {"approve_url", "x"}});
    EXPECT_EQ(start(42, erp->base()).second.value_or(""), "The ERP would not start the request: unknown error");
}

TEST_F(ErpConnectTest, PollWaitsUntilTheClientDecides)
{
    using Kind = ErpConnect::PollResult::Kind;
    const ErpConnect::Started s = started();
    struct Case {
        QJsonObject reply;
        Kind kind;
        QString text;
    };
    // Any status not named here, whether missing or not even a string, keeps waiting as "pending".
    const std::vector<Case> cases = {
        {{{"status", "pending"}}, Kind::Waiting, "pending"},
        {{{"status", "thinking"}}, Kind::Waiting, "pending"},
        {{}, Kind::Waiting, "pending"},
        {{{"status", 3}}, Kind::Waiting, "pending"},
        {{{"status", "denied"}}, Kind::Failed, "The client declined. Nothing was shared."},
        {{{"status", "expired"}}, Kind::Failed, "The link expired before the client approved. Send a new one."},
        {{{"status", "collected"}},
         Kind::Failed,
         "This approval was already collected somewhere else. Remove it in the ERP (Connected CAs) and send a new "
         "request."},
        {{{"status", "approved"}}, Kind::Failed, "The ERP approved but sent no token."},
        {{{"status", "approved"}, {"token", "t"}, {"business_gstin", "27AAAAA0000A1Z5"}},
         Kind::Failed,
         "The approval came from a business with GSTIN 27AAAAA0000A1Z5, not Quenby Traders's " + kGstin
             + ". Not saved."},
        {{{"status", "approved"}, {"token", "t"}},
         Kind::Failed,
         "The approval came from a business with GSTIN none, not Quenby Traders's " + kGstin + ". Not saved."},
    };
    // An approval with a token is still refused when business_gstin is not client 42's, and a
    // missing one is shown as "none".
    for (const Case &c : cases) {
        erp->answer("connect/poll", c.reply);
        const auto r = poll(s);
        EXPECT_EQ(int(r.kind), int(c.kind)) << QJsonDocument(c.reply).toJson().toStdString();
        EXPECT_EQ(r.text, c.text);
        EXPECT_FALSE(r.connection);
    }
    // None of these results carried a connection, and nothing reached the vault.
    EXPECT_TRUE(ErpVault::all().empty());

    // Each poll sends the request id and the poll secret from Started as a form.
    const auto form = QUrlQuery(QString::fromUtf8(erp->server.requestsTo("/erp/api/cli/v1/connect/poll").last().body));
    EXPECT_EQ(form.queryItemValue("request_id"), "req-1");
    EXPECT_EQ(form.queryItemValue("poll_secret"), "sec-1");

    // A failed request is not the end of the pairing.
    erp->fail(Failure::Drop);
    // A dropped connection or an array body still gives Waiting, with the error as its text, so
    // the caller keeps polling.
    auto r = poll(s);
    EXPECT_EQ(int(r.kind), int(Kind::Waiting));
    EXPECT_TRUE(r.text.startsWith("The connection to 127.0.0.1 failed before its whole answer arrived: "))
        << r.text.toStdString();
    erp->fail(Failure::ArrayBody);
    r = poll(s);
    EXPECT_EQ(int(r.kind), int(Kind::Waiting));
    EXPECT_EQ(r.text, "The answer from 127.0.0.1 was not JSON (HTTP 200).");
}

TEST_F(ErpConnectTest, AnApprovalIsCheckedAndSaved)
{
    using Kind = ErpConnect::PollResult::Kind;
    const ErpConnect::Started s = started();
    // The GSTIN arrives lowercased and still matches; it is saved in upper case.
    erp->answer("connect/poll", QJsonObject{{"status", "approved"},
                                            {"token", "erp-token"},
                                            {"business", "Quenby Traders LLP"},
                                            {"business_gstin", kGstin.toLower()},
                                            {"approved_by", "Asha (owner)"},
                                            {"scopes", QJsonArray{"read", "write:sells"}},
                                            {"token_expires_at", 1950000000.5}});
    auto r = poll(s);
    ASSERT_EQ(int(r.kind), int(Kind::Connected)) << r.text.toStdString();
    ASSERT_TRUE(r.connection);
    const ErpConnection c = *r.connection;
    // The id is 36 characters in upper case and is new for each saved pairing.
    EXPECT_EQ(c.id.size(), 36);
    EXPECT_EQ(c.id, c.id.toUpper());
    EXPECT_EQ(c.companyId, 42);
    EXPECT_EQ(c.company, "Quenby Traders");
    EXPECT_EQ(c.gstin, kGstin);
    EXPECT_EQ(c.base, erp->base());
    EXPECT_EQ(c.business, "Quenby Traders LLP");
    EXPECT_EQ(c.businessGstin, kGstin);
    EXPECT_EQ(c.approvedBy, "Asha (owner)");
    EXPECT_EQ(c.scopes, QStringList({"read", "write:sells"}));
    EXPECT_EQ(c.expires, 1950000000.5);
    ASSERT_EQ(ErpVault::all().size(), 1u);
    EXPECT_EQ(ErpVault::all()[0].id, c.id);
    // The token is kept in the vault by id, apart from the connection record.
    EXPECT_EQ(ErpVault::token(c.id), "erp-token");

    // The same client again replaces the first pairing.
    r = poll(s);
    // A second approval for the same client leaves one entry under a new id, and the first id's
    // token is gone.
    ASSERT_EQ(int(r.kind), int(Kind::Connected));
    ASSERT_EQ(ErpVault::all().size(), 1u);
    EXPECT_EQ(ErpVault::all()[0].id, r.connection->id);
    EXPECT_FALSE(ErpVault::token(c.id));

    // A keyring that refuses writes turns an approval into a failure.
    ErpVault::store.set = [](const QString &, const QString &) { return false; };
    r = poll(s);
    EXPECT_EQ(int(r.kind), int(Kind::Failed));
    EXPECT_EQ(r.text, "Approved, but the system keyring would not store the connection. Nothing was saved.");
}

TEST_F(ErpConnectTest, AClientWithoutAGstinOnTheCloudCannotBePairedByLink)
{
    const auto [s, error] = start(43, erp->base());
    ASSERT_TRUE(s) << error.value_or("").toStdString();
    erp->answer("connect/poll",
                QJsonObject{{"status", "approved"}, {"token", "t"}, {"business_gstin", "29BBBBB1111B1Z3"}});
    const auto r = poll(*s);
    EXPECT_EQ(int(r.kind), int(ErpConnect::PollResult::Kind::Failed));
    // Client 43 has no GSTIN on the cloud, so the message ends with an empty GSTIN and nothing is
    // saved.
    EXPECT_EQ(r.text, "The approval came from a business with GSTIN 29BBBBB1111B1Z3, not No Gstin Co's . Not saved.");
    EXPECT_TRUE(ErpVault::all().empty());
}

TEST_F(ErpConnectTest, RedeemExchangesTheCodeAndNamesTheClient)
{
    erp->answer("connect/redeem", QJsonObject{{"token", "erp-token"},
                                              {"business", "Quenby Traders LLP"},
                                              {"business_gstin", kGstin.toLower()},
                                              {"approved_by", "Asha"},
                                              {"scopes", QJsonArray{"read"}},
                                              {"token_expires_at", 1950000000}});
    // The base is trimmed and its trailing slash dropped. The code is upper-cased and its dash
    // removed before sending, as the form below shows.
    auto [c, error] = redeem(" " + erp->base() + "/ ", "abcd-efgh");
    ASSERT_TRUE(c) << error.value_or("").toStdString();
    EXPECT_FALSE(error);
    // The business GSTIN, compared without regard to case, finds client 42 in the list, which
    // supplies the id, the name and the GSTIN.
    EXPECT_EQ(c->companyId, 42);
    EXPECT_EQ(c->company, "Quenby Traders");
    EXPECT_EQ(c->gstin, kGstin);
    EXPECT_EQ(c->businessGstin, kGstin);
    EXPECT_EQ(c->base, erp->base());
    EXPECT_EQ(c->business, "Quenby Traders LLP");
    EXPECT_EQ(c->approvedBy, "Asha");
    EXPECT_EQ(c->scopes, QStringList({"read"}));
    EXPECT_EQ(c->expires, 1950000000.0);
    EXPECT_EQ(ErpVault::token(c->id), "erp-token");

    const auto ticket = cloud->server.requestsTo("/cli/erp_ticket");
    ASSERT_EQ(ticket.size(), 1);
    // Redeem asks for an identity ticket, not one for a company.
    EXPECT_EQ(ticket[0].json(), QJsonObject({{"purpose", "identity"}}));
    const auto sent = erp->server.requestsTo("/erp/api/cli/v1/connect/redeem");
    ASSERT_EQ(sent.size(), 1);
    const QUrlQuery form(QString::fromUtf8(sent[0].body));
    EXPECT_EQ(form.queryItemValue("code"), "ABCDEFGH");
    EXPECT_EQ(form.queryItemValue("ticket"), "id-ticket");

    // A business the CA's client list does not know still connects, under
    // the ERP's name for it, or its GSTIN when the ERP gives none.
    const QString other = "29BBBBB1111B1Z3";
    erp->answer("connect/redeem", QJsonObject{{"token", "t2"}, {"business", "Unlisted Works"}, {"business_gstin", other}});
    // A space in the code is dropped just like a dash.
    std::tie(c, error) = redeem(erp->base(), "ABCD EFGH");
    ASSERT_TRUE(c) << error.value_or("").toStdString();
    // No listed client matches, so the company id is 0.
    EXPECT_EQ(c->companyId, 0);
    EXPECT_EQ(c->company, "Unlisted Works");
    erp->answer("connect/redeem", QJsonObject{{"token", "t3"}, {"business_gstin", other}});
    std::tie(c, error) = redeem(erp->base(), "ABCDEFGH");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->company, other);
    // Three redeems leave two entries, so the two under the shared GSTIN did not both stay.
    EXPECT_EQ(ErpVault::all().size(), 2u);
}

TEST_F(ErpConnectTest, RedeemFailuresAreOneSentenceEach)
{
    const QString codeRule = "The code is 8 letters and numbers, like ABCD-EFGH.";
    // The address and the code are checked before any request. The code must be exactly eight
    // letters or digits once dashes go: seven and nine are both refused.
    EXPECT_EQ(redeem("http://erp.example.in", "ABCDEFGH").second.value_or(""),
              "The ERP address must be an https:// address.");
    EXPECT_EQ(redeem(erp->base(), "abc-defg").second.value_or(""), codeRule);
    EXPECT_EQ(redeem(erp->base(), "ABCDEFGHJ").second.value_or(""), codeRule);
    QFile::remove(SEAT_ENV);
    // Signing out is caught before any request here as well.
    EXPECT_EQ(redeem(erp->base(), "ABCDEFGH").second.value_or(""), "Not signed in to Hallix.");
    EXPECT_EQ(requestsSent(), 0);
    writeSecret(SEAT_ENV, "PAVI_SEAT_TOKEN=seat-1\n");

    // A message alone is ignored while there is no ticket; with success false, the message is
    // passed on.
    cloud->setTicket(QJsonObject{{"message", "Seat expired."}});
    EXPECT_EQ(redeem(erp->base(), "ABCDEFGH").second.value_or(""), "Hallix would not confirm who you are: no ticket");
    cloud->setTicket(QJsonObject{{"success", false}, {"message", "Seat expired."}});
    EXPECT_EQ(redeem(erp->base(), "ABCDEFGH").second.value_or(""),
              "Hallix would not confirm who you are: Seat expired.");
    cloud->setTicket(QJsonObject{{"ticket", "id-ticket"}});

    // At redeem, a bare 404 gets the connect wording, while other ERP errors pass through without
    // a prefix.
    const std::vector<std::pair<Failure, QString>> failures = {
        {Failure::NotFoundBare, "This ERP does not support Velto connect yet (HTTP 404)."},
        {Failure::NotFoundMessage, "No sell with id 9."},
        {Failure::SuccessFalse, "Invoice date is in a locked period."},
        {Failure::ServerEmpty, "HTTP 500 from 127.0.0.1."},
    };
    for (const auto &[failure, sentence] : failures) {
        erp->fail(failure);
        EXPECT_EQ(redeem(erp->base(), "ABCDEFGH").second.value_or(""), sentence);
    }
    erp->fail(Failure::None);
    // An answer without a token counts as a refused code.
    erp->answer("connect/redeem", QJsonObject{{"business", "x"}});
    EXPECT_EQ(redeem(erp->base(), "ABCDEFGH").second.value_or(""), "The ERP would not accept the code.");

    const QString noGstin =
        "The ERP business has no valid GSTIN, so Velto cannot tell whose books these are. Not saved.";
    // An empty GSTIN, one with a single character changed, a 14-character one and "URP" all count
    // as having no valid GSTIN, and nothing is stored.
    for (const QString &g : {QString(), QString("24AAQFK5512M1Y8"), QString("24AAQFK5512M1Z"), QString("URP")}) {
        erp->answer("connect/redeem", QJsonObject{{"token", "t"}, {"business_gstin", g}});
        EXPECT_EQ(redeem(erp->base(), "ABCDEFGH").second.value_or(""), noGstin) << g.toStdString();
    }
    EXPECT_TRUE(ErpVault::all().empty());

    erp->answer("connect/redeem", QJsonObject{{"token", "t"}, {"business_gstin", kGstin}});
    // A keyring refusal after a good answer gives the failure sentence and leaves the vault empty.
    ErpVault::store.set = [](const QString &, const QString &) { return false; };
    EXPECT_EQ(redeem(erp->base(), "ABCDEFGH").second.value_or(""),
              "Connected, but the system keyring would not store it. Nothing was saved.");
    EXPECT_TRUE(ErpVault::all().empty());
}

} // namespace
