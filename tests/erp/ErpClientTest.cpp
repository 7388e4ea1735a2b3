/*
 * Checks ErpClient against a fake ERP server from the ErpTest fixture: how typed addresses are
 * normalised, how form bodies and queries are encoded, which headers go out, and how each kind of
 * server answer becomes either a JSON object or one error sentence. `call` goes through the API
 * route with a token, while `request` hits a full URL directly. Both block on TestKit::await until
 * the client's callback hands back an Answer. One test swaps Http::Hooks::send for a canned
 * transport and then puts the saved hook back.
 */
#include "ErpFixture.h"
#include "platform/Http.h"

#include <QUrlQuery>

using namespace ErpFakes;
using namespace TestKit;

namespace {

using Answer = ErpClient::Answer;

// Sends through the API route with a fixed bearer token; the recorded request paths show the route
// joined under the base's path.
Answer call(const QString &base, const QString &method, const QString &path, const QMap<QString, QString> &query = {},
            const std::optional<ErpClient::Form> &form = std::nullopt)
{
    return await<Answer>([&](auto done) {
        ErpClient::call(base, QStringLiteral("tok-1"), method, path, query, form, done);
    });
}

// Hits a full URL with no token, no form and no JSON body, so the answer shows the client's own
// handling, without the API call's rewording.
Answer request(const QUrl &url, const QString &method = QStringLiteral("GET"))
{
    return await<Answer>([&](auto done) { ErpClient::request(url, std::nullopt, method, std::nullopt, std::nullopt, done); });
}

TEST(ErpClientBase, NormalisesTypedAddresses)
{
    // Trailing slashes go first and a trailing api/cli/v1 is cut after that, so "//api/cli/v1"
    // keeps one slash while "erpdev///" keeps none. Only a lowercase https scheme with a host and
    // no spaces passes.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"  erp.example.in/  ", "https://erp.example.in"},
        {"erp.example.in\n", "https://erp.example.in"},
        {"https://erp.example.in/books/api/cli/v1/", "https://erp.example.in/books"},
        {"https://erp.example.in:8443/books/api/cli/v1", "https://erp.example.in:8443/books"},
        {"https://erp.example.in//api/cli/v1", "https://erp.example.in/"},
        {"https://erp.example.in/erpdev///", "https://erp.example.in/erpdev"},
        {"http://erp.example.in", std::nullopt},
        {"HTTPS://erp.example.in", std::nullopt},
        {"ftp://erp.example.in", std::nullopt},
        {"https://", std::nullopt},
        {"https:///path", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"https://erp example.in", std::nullopt},
    };
    for (const auto &[raw, want] : cases)
        EXPECT_EQ(ErpClient::normalisedBase(raw), want) << raw.toStdString();
}

TEST(ErpClientBase, FormValuesLoseEveryDelimiter)
{
    // Pairs come out sorted by key. Values are percent-encoded with space as %20, and of the
    // characters tried only ~ . - _ stay literal. Keys are left as given, as "a b" shows.
    EXPECT_EQ(ErpClient::formBody({{"data", "&=+ /?"}, {"a b", "x~y.z-_"}}), "a b=x~y.z-_&data=%26%3D%2B%20%2F%3F");
    // Non-ASCII goes out as its UTF-8 bytes: U+20B9 becomes %E2%82%B9.
    EXPECT_EQ(ErpClient::formBody({{"name", QStringLiteral("Quenby \u20B9")}}), "name=Quenby%20%E2%82%B9");
}

using ErpClientTest = ErpTest;

TEST_F(ErpClientTest, SendsTheHeadersFormAndSortedQuery)
{
    // The fake server echoes the path and query it received, so this checks the keys sorted (a
    // before b) and "1 & 2" encoded.
    const Answer a = call(erp->base(), "POST", "write/sells/create", {{"b", "2"}, {"a", "1 & 2"}},
                          ErpClient::Form{{"data", "{\"x\":1}"}, {"commit", "1"}});
    ASSERT_TRUE(a.json) << a.error.value_or("").toStdString();
    EXPECT_FALSE(a.error);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.json->value("path").toString(), "write/sells/create");
    EXPECT_EQ(a.json->value("query").toString(), "a=1%20%26%202&b=2");

    const auto sent = erp->server.requests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/erp/api/cli/v1/write/sells/create");
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    EXPECT_EQ(sent[0].header("X-Client"), "Velto");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The form body is sorted too, and the colon inside the JSON value stays literal.
    EXPECT_EQ(sent[0].body, "commit=1&data=%7B%22x%22:1%7D");
}

TEST_F(ErpClientTest, AJsonBodyGoesOnlyWithoutAForm)
{
    const QUrl url(erp->base() + "/api/cli/v1/echo");
    // With no form, the JSON object becomes the body and sets a JSON content type.
    Answer a = await<Answer>([&](auto done) {
        ErpClient::request(url, QStringLiteral("seat"), "POST", std::nullopt, QJsonObject{{"company_id", 42}}, done);
    });
    ASSERT_TRUE(a.json);
    EXPECT_EQ(erp->server.requests().last().header("Content-Type"), "application/json");
    EXPECT_EQ(erp->server.requests().last().body, R"({"company_id":42})");

    // Given both, the form wins and the JSON object is dropped; a null token leaves the
    // Authorization header out entirely.
    a = await<Answer>([&](auto done) {
        ErpClient::request(url, std::nullopt, "POST", ErpClient::Form{{"k", "v"}}, QJsonObject{{"x", 1}}, done);
    });
    EXPECT_EQ(erp->server.requests().last().body, "k=v");
    EXPECT_TRUE(erp->server.requests().last().header("Authorization").isEmpty());
}

// What the client makes of each kind of answer, straight and through the
// API call (which words 401, 429 and a bare 404 for the engine).
TEST_F(ErpClientTest, EveryAnswerIsAnObjectOrOneSentence)
{
    const QString host = "127.0.0.1";
    const QString approval =
        "The client's approval has been removed or has expired. Nothing can be read until they approve again "
        "\u2014 the CA reconnects from Velto \u2192 Ledgora ERP\u2026.";
    struct Case {
        Failure failure;
        int status;
        QString requestError; // empty: a JSON object
        QString callError;
    };
    // A message in the body becomes the sentence on 404, on 500 and on a 200 with success false.
    // An empty body, or the ErrorText shape, falls back to "HTTP n from host.", and an array body
    // is treated like non-JSON.
    const std::vector<Case> cases = {
        {Failure::None, 200, "", ""},
        {Failure::Unauthorized, 401, "token revoked", approval},
        {Failure::NotFoundBare, 404, "HTTP 404 from " + host + ".",
         "This ERP address does not have the Velto API (HTTP 404)."},
        {Failure::NotFoundMessage, 404, "No sell with id 9.", "No sell with id 9."},
        {Failure::RateLimited, 429, "slow down",
         "The ERP is rate-limiting (60 requests a minute). Wait a minute, and fetch larger pages rather than many "
         "small ones."},
        {Failure::ServerEmpty, 500, "HTTP 500 from " + host + ".", "HTTP 500 from " + host + "."},
        {Failure::ServerInner, 500, "Database is busy.", "Database is busy."},
        {Failure::ErrorText, 400, "HTTP 400 from " + host + ".", "HTTP 400 from " + host + "."},
        {Failure::SuccessFalse, 200, "Invoice date is in a locked period.", "Invoice date is in a locked period."},
        {Failure::NotJson, 200, "The answer from " + host + " was not JSON (HTTP 200).",
         "The answer from " + host + " was not JSON (HTTP 200)."},
        {Failure::ArrayBody, 200, "The answer from " + host + " was not JSON (HTTP 200).",
         "The answer from " + host + " was not JSON (HTTP 200)."},
    };
    for (const Case &c : cases) {
        // The enum value labels the failing case in gtest output.
        SCOPED_TRACE(int(c.failure));
        erp->fail(c.failure);
        const Answer direct = request(QUrl(erp->base() + "/api/cli/v1/whoami"));
        EXPECT_EQ(direct.status, c.status);
        // json and error exclude each other: an answer carries an object exactly when it carries
        // no sentence.
        EXPECT_EQ(direct.json.has_value(), c.requestError.isEmpty());
        EXPECT_EQ(direct.error.value_or(""), c.requestError);

        const Answer viaCall = call(erp->base(), "GET", "whoami");
        EXPECT_EQ(viaCall.json.has_value(), c.callError.isEmpty());
        EXPECT_EQ(viaCall.error.value_or(""), c.callError);
    }
}

TEST_F(ErpClientTest, AnEmptyObjectIsASuccessAndALostWriteIsNotRetried)
{
    // An empty object still counts as a success, not as a missing answer.
    erp->answer("empty", QJsonObject{});
    Answer a = call(erp->base(), "GET", "empty");
    ASSERT_TRUE(a.json);
    EXPECT_TRUE(a.json->isEmpty());

    erp->fail(Failure::Drop);
    // Cleared so the count below sees only this write.
    erp->server.clearRequests();
    a = call(erp->base(), "POST", "write/sells/create", {}, ErpClient::Form{{"commit", "1"}});
    EXPECT_FALSE(a.json);
    // Status 0 marks a transport failure with no HTTP answer.
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.error.value_or(""),
              "The connection to 127.0.0.1 failed before its whole answer arrived: the connection closed before a reply.");
    // Gives any retry time to reach the server; there is still one request, so a POST lost
    // mid-answer is not sent again.
    spin(100);
    EXPECT_EQ(erp->server.requests().size(), 1);
}

TEST_F(ErpClientTest, ABadAddressAnswersAtOnceAndSendsNothing)
{
    std::optional<Answer> got;
    // The callback is checked right after the call returns, with no event loop run, so a bad base
    // is answered synchronously and nothing is sent.
    ErpClient::call("https://erp example.in", "tok", "GET", "whoami", {}, std::nullopt,
                    [&](const Answer &a) { got = a; });
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->json);
    EXPECT_EQ(got->error.value_or(""), "Bad ERP address.");
}

TEST_F(ErpClientTest, AnAddressWithoutAHostIsCalledTheServer)
{
    // Saved so the real transport can be restored for later tests.
    const auto saved = Http::Hooks::send;
    Http::Hooks::send = [](const Http::Request &, Http::Done done) {
        Http::Response r;
        r.status = 502;
        done(r);
    };
    const Answer answered = request(QUrl("file:///api"));
    Http::Hooks::send = [](const Http::Request &, Http::Done done) {
        Http::Response r;
        r.error = "Host not found";
        done(r);
    };
    const Answer unreachable = request(QUrl("file:///api"));
    Http::Hooks::send = saved;
    EXPECT_EQ(answered.error.value_or(""), "HTTP 502 from the server.");
    EXPECT_EQ(unreachable.error.value_or(""), "Could not reach the server: Host not found.");
}

} // namespace
