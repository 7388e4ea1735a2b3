// The five Tally tools: four reads and one approved voucher import.
#include "connectors/TallyTools.h"
#include "connectors/ConnectorText.h"
#include "core/Characters.h"
#include "core/JsonFields.h"
#include "platform/Dialogs.h"

#include <algorithm>

using ConnectorText::descriptor;
using ConnectorText::pretty;
using ConnectorText::property;

namespace {

// These five names are shared by names, definitions and call, so the three cannot disagree on
// spelling.
const QString kStatus = QStringLiteral("tally_status");
const QString kLedgers = QStringLiteral("tally_ledgers");
const QString kVouchers = QStringLiteral("tally_vouchers");
const QString kTrialBalance = QStringLiteral("tally_trial_balance");
const QString kImport = QStringLiteral("tally_import_voucher");

// The company as Tally names it; spaces and tabs trimmed, empty counts as none.
std::optional<QString> companyOf(const QJsonObject &args)
{
    const std::optional<QString> v = JsonFields::text(args, "company");
    if (!v)
        return std::nullopt;
    // Only spaces and tabs are trimmed. Example: " \t" trims to empty and is passed on as no
    // company, just like a missing one.
    const QString company = Characters::trimSpacesTabs(*v);
    if (company.isEmpty())
        return std::nullopt;
    return company;
}

// Clamps the requested limit into 1..most. When the integer reading yields nothing, fallback is
// used. Example: for ledgers, a limit of 0 becomes 1 and 5000 becomes 1000.
qint64 limitOf(const QJsonObject &args, qint64 fallback, qint64 most)
{
    return std::clamp<qint64>(JsonFields::integer(args, "limit").value_or(fallback), 1, most);
}

// Returns the first value under tag, or an empty string when there is none, so callers treat an
// empty value and a missing tag alike.
QString first(const QString &xml, const char *tag)
{
    const QStringList found = TallyTools::values(xml, QLatin1String(tag));
    return found.isEmpty() ? QString() : found.first();
}

// Tally reads some other date forms as a different day; only the two forms
// that cannot be misread are sent.
std::optional<QString> refusedDate(const char *key, const std::optional<QString> &date)
{
    // A missing date is not refused here. vouchers has already demanded both dates, while
    // trialBalance lets either be left out.
    if (!date || TallyTools::acceptedDate(*date))
        return std::nullopt;
    return QLatin1String(key) + QStringLiteral(" has to be a date written YYYY-MM-DD, like 2024-04-01 (\"") + *date +
           QStringLiteral("\" is not). Nothing was asked of Tally.");
}

// Sends one request; an error sentence is the tool's answer, a reply goes to `shape`.
void ask(const QString &xml, const Tool::Done &done, std::function<void(const QString &reply)> shape)
{
    // shape is moved into the callback and done is copied, so both outlive ask's own parameters.
    TallyTools::send(xml, [done, shape = std::move(shape)](const std::optional<QString> &reply, const QString &error) {
        if (!reply)
            done(error, true);
        else
            shape(*reply);
    });
}

void status(const Tool::Done &done)
{
    ask(TallyTools::collection(QStringLiteral("List of Companies"), QStringLiteral("Company"), {QStringLiteral("NAME")},
                               std::nullopt),
        done, [done](const QString &reply) {
            // Empty names and duplicates are removed and the rest sorted, so the same open
            // companies always give the same list.
            QStringList companies = TallyTools::values(reply, QStringLiteral("NAME"));
            companies.removeAll(QString());
            companies.removeDuplicates();
            std::sort(companies.begin(), companies.end());
            // An answer with no company counts as an error, even though Tally responded.
            if (companies.isEmpty()) {
                done(QStringLiteral("Tally answered, but has no company open. Ask the CA to load the client's company "
                                    "in Tally."),
                     true);
                return;
            }
            done(pretty(QJsonObject{{QStringLiteral("running"), true},
                                    {QStringLiteral("companies"), QJsonArray::fromStringList(companies)}}),
                 false);
        });
}

void ledgers(const QJsonObject &args, const Tool::Done &done)
{
    // search is lower-cased once here and compared with lower-cased ledger and group names as a
    // substring.
    const qint64 limit = limitOf(args, 100, 1000);
    const QString search = JsonFields::text(args, "search").value_or(QString()).toLower();
    ask(TallyTools::collection(QStringLiteral("Ledgers"), QStringLiteral("Ledger"),
                               {QStringLiteral("NAME"), QStringLiteral("PARENT"), QStringLiteral("CLOSINGBALANCE"),
                                QStringLiteral("PARTYGSTIN")},
                               companyOf(args)),
        done, [done, limit, search](const QString &reply) {
            QJsonArray out;
            for (const QString &block : TallyTools::blocks(reply, QStringLiteral("LEDGER"))) {
                // The check runs before filtering, so only kept rows count toward the limit.
                // Example: limit 2 with three matches returns the first two in reply order.
                if (out.size() >= limit)
                    break;
                const QString name = first(block, "NAME");
                const QString group = first(block, "PARENT");
                if (name.isEmpty() ||
                    (!search.isEmpty() && !name.toLower().contains(search) && !group.toLower().contains(search)))
                    continue;
                QJsonObject row{{QStringLiteral("ledger"), name},
                                {QStringLiteral("group"), group},
                                {QStringLiteral("closing_balance"), first(block, "CLOSINGBALANCE")}};
                // gstin is added only when Tally gives a non-empty one, so rows without a GSTIN
                // simply lack the key.
                if (const QString gstin = first(block, "PARTYGSTIN"); !gstin.isEmpty())
                    row.insert(QStringLiteral("gstin"), gstin);
                out.append(row);
            }
            done(pretty(QJsonObject{{QStringLiteral("ledgers"), out}, {QStringLiteral("count"), out.size()}}), false);
        });
}

void vouchers(const QJsonObject &args, const Tool::Done &done)
{
    const std::optional<QString> from = JsonFields::text(args, "from");
    const std::optional<QString> to = JsonFields::text(args, "to");
    // Both dates are required here, unlike in the trial balance, and are checked before anything
    // is sent.
    if (!from || !to) {
        done(QStringLiteral("from and to dates are required (YYYY-MM-DD)."), true);
        return;
    }
    // from is checked first, so when both dates are wrong only the message about from comes back.
    for (const auto &refused : {refusedDate("from", from), refusedDate("to", to)})
        if (refused) {
            done(*refused, true);
            return;
        }
    const qint64 limit = limitOf(args, 200, 2000);
    ask(TallyTools::report(QStringLiteral("DayBook"), companyOf(args), from, to), done,
        [done, limit, from = *from, to = *to](const QString &reply) {
            QJsonArray out;
            // The reply can be large: only the vouchers that are answered are copied.
            for (const QString &block : TallyTools::blocks(reply, QStringLiteral("VOUCHER"), limit)) {
                // PARTYNAME is the fallback when PARTYLEDGERNAME is empty or missing.
                QString party = first(block, "PARTYLEDGERNAME");
                if (party.isEmpty())
                    party = first(block, "PARTYNAME");
                out.append(QJsonObject{{QStringLiteral("date"), first(block, "DATE")},
                                       {QStringLiteral("type"), first(block, "VOUCHERTYPENAME")},
                                       {QStringLiteral("number"), first(block, "VOUCHERNUMBER")},
                                       {QStringLiteral("party"), party},
                                       {QStringLiteral("amount"), first(block, "AMOUNT")},
                                       {QStringLiteral("narration"), first(block, "NARRATION")}});
            }
            // An empty period is reported as a normal answer, not an error, with a hint about the
            // dates and the company.
            if (out.isEmpty()) {
                done(QStringLiteral("Tally returned no vouchers between ") + from + QStringLiteral(" and ") + to +
                         QStringLiteral(". Check the dates and that the right company is open."),
                     false);
                return;
            }
            done(pretty(QJsonObject{{QStringLiteral("from"), from},
                                    {QStringLiteral("to"), to},
                                    {QStringLiteral("vouchers"), out},
                                    {QStringLiteral("count"), out.size()}}),
                 false);
        });
}

// Each group's row runs from its name to the next group's name; its debit and
// credit are read inside that stretch only, so a group without one amount
// never lends its neighbour's.
QJsonArray trialRows(const QString &reply)
{
    const QString open = QStringLiteral("<DSPDISPNAME>");
    QList<qsizetype> starts;
    // Each search resumes just past the previous opening tag, collecting the offset of every
    // DSPDISPNAME.
    for (qsizetype at = reply.indexOf(open); at >= 0; at = reply.indexOf(open, at + open.size()))
        starts.append(at);
    QJsonArray rows;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        // The last row runs to the end of the reply. Example: tags at 10 and 80 in a 200-character
        // reply give the stretches 10..80 and 80..200.
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : reply.size();
        const QString row = reply.mid(starts[i], end - starts[i]);
        const QString name = first(row, "DSPDISPNAME");
        // A stretch whose name is empty is skipped instead of giving a row with no group.
        if (name.isEmpty())
            continue;
        rows.append(QJsonObject{{QStringLiteral("group"), name},
                                {QStringLiteral("debit"), first(row, "DSPCLDRAMT")},
                                {QStringLiteral("credit"), first(row, "DSPCLCRAMT")}});
    }
    return rows;
}

void trialBalance(const QJsonObject &args, const Tool::Done &done)
{
    const std::optional<QString> from = JsonFields::text(args, "from");
    const std::optional<QString> to = JsonFields::text(args, "to");
    // Either date may be missing; only a date that is given has to be in the accepted form.
    for (const auto &refused : {refusedDate("from", from), refusedDate("to", to)})
        if (refused) {
            done(*refused, true);
            return;
        }
    ask(TallyTools::report(QStringLiteral("Trial Balance"), companyOf(args), from, to), done,
        [done](const QString &reply) {
            const QJsonArray rows = trialRows(reply);
            // An empty result is an answer, not an error, so the caller gets the hint about
            // company and period.
            if (rows.isEmpty()) {
                done(QStringLiteral("Tally answered but the trial balance came back empty. Check the company and the "
                                    "period."),
                     false);
                return;
            }
            done(pretty(QJsonObject{{QStringLiteral("trial_balance"), rows}, {QStringLiteral("count"), rows.size()}}),
                 false);
        });
}

void writeVoucher(const QJsonObject &args, const Tool::Done &done)
{
    // QString::trimmed removes every kind of whitespace, line breaks included, whereas summary
    // below loses only spaces and tabs.
    const QString xml = JsonFields::text(args, "voucher_xml").value_or(QString()).trimmed();
    if (xml.isEmpty()) {
        done(QStringLiteral("voucher_xml is required."), true);
        return;
    }
    const QString summary = Characters::trimSpacesTabs(JsonFields::text(args, "summary").value_or(QString()));
    if (summary.isEmpty()) {
        done(QStringLiteral("summary is required: the CA has to read what they are approving."), true);
        return;
    }
    // Only a substring test for "<VOUCHER"; apart from trimming, the XML is shown and sent as
    // given.
    if (!xml.contains(QLatin1String("<VOUCHER"))) {
        done(QStringLiteral("voucher_xml has to be one <VOUCHER>\u2026</VOUCHER> element."), true);
        return;
    }
    const std::optional<QString> company = companyOf(args);
    const QString title = company ? QStringLiteral("Write this voucher into ") + *company + QLatin1Char('?')
                                  : QStringLiteral("Write this voucher into Tally?");
    // title and summary are joined with a line feed for the confirm, and the XML itself goes along
    // as the detail. When approved returns false, nothing is sent to Tally.
    if (!Tool::approved(done, [&] { return TallyTools::confirm(title + QLatin1Char('\n') + summary, xml); },
                        QStringLiteral("The CA did not approve the voucher. Nothing was written to Tally."), false,
                        QStringLiteral("written to Tally")))
        return;
    ask(TallyTools::importVoucher(xml, company), done, [done](const QString &reply) {
        const QString created = first(reply, "CREATED");
        const QString errors = first(reply, "ERRORS");
        const QString exceptions = first(reply, "EXCEPTIONS");
        // The first 600 characters of the raw reply are quoted in either failure message.
        const QString head = Characters::left(reply, 600);
        // Errors are checked before creation. A missing ERRORS or "0" means no error; any other
        // text, even a non-number, counts as a refusal.
        if (!errors.isEmpty() && errors != QLatin1String("0")) {
            done(QStringLiteral("Tally refused the voucher (") + errors + QStringLiteral(" error(s), ") + exceptions +
                     QStringLiteral(" exception(s)). Nothing was created. Its reply: ") + head,
                 true);
            return;
        }
        // A missing CREATED counts the same as "0": nothing was created.
        if (created.isEmpty() || created == QLatin1String("0")) {
            done(QStringLiteral("Tally created nothing and reported no error, which usually means the voucher type or "
                                "a ledger name does not exist in this company. Its reply: ") +
                     head,
                 true);
            return;
        }
        // voucher_id is read from LASTVCHID and is empty when the reply has none.
        done(pretty(QJsonObject{{QStringLiteral("created"), created},
                                {QStringLiteral("voucher_id"), first(reply, "LASTVCHID")},
                                {QStringLiteral("note"),
                                 QStringLiteral("Written to Tally. Tally has no undo \u2014 check it in the day book.")}}),
             false);
    });
}

} // namespace

QSet<QString> TallyTools::names()
{
    return {kStatus, kLedgers, kVouchers, kTrialBalance, kImport};
}

QJsonArray TallyTools::definitions(Tool::Obj obj)
{
    const QString str = QStringLiteral("string");
    // company and date are built once and reused by every tool that takes them.
    const QJsonObject company = property(str, QStringLiteral("the company as Tally names it; omit for the one currently open"));
    const QJsonObject date = property(str, QStringLiteral("YYYY-MM-DD"));
    return QJsonArray{
        descriptor(kStatus,
             QStringLiteral("Whether Tally is answering on this computer, and the companies it has open. Call this "
                            "before the other tally tools so you name a company Tally actually knows."),
             obj({}, {})),
        descriptor(kLedgers,
             QStringLiteral("Ledgers from Tally with their parent group and closing balance. Use it to find a party's "
                            "exact ledger name before quoting a balance, and to check the client's books rather than "
                            "asking them for a figure they already keep."),
             obj(QJsonObject{{QStringLiteral("company"), company},
                             {QStringLiteral("search"), property(str, QStringLiteral("part of a ledger or group name"))},
                             {QStringLiteral("limit"), property(QStringLiteral("integer"), QStringLiteral("default 100, up to 1000"))}},
                 {})),
        descriptor(kVouchers,
             QStringLiteral("Vouchers from the day book between two dates: date, type, number, party, amount and "
                            "narration. Use it for a period's entries \u2014 sales, purchases, payments \u2014 instead "
                            "of reading a printed report."),
             obj(QJsonObject{{QStringLiteral("company"), company},
                             {QStringLiteral("from"), date},
                             {QStringLiteral("to"), date},
                             {QStringLiteral("limit"), property(QStringLiteral("integer"), QStringLiteral("default 200, up to 2000"))}},
                 {QStringLiteral("from"), QStringLiteral("to")})),
        descriptor(kTrialBalance,
             QStringLiteral("The trial balance as Tally computes it, by group, for a period. Use this for group totals "
                            "\u2014 never add ledger balances up yourself."),
             obj(QJsonObject{{QStringLiteral("company"), company}, {QStringLiteral("from"), date}, {QStringLiteral("to"), date}},
                 {})),
        descriptor(kImport,
             QStringLiteral("Put a voucher into Tally. The CA sees the exact XML and approves it in Velto first; nothing "
                            "is written without that. Build the voucher XML yourself (VOUCHER with DATE, "
                            "VOUCHERTYPENAME and its ALLLEDGERENTRIES.LIST) and say which company it belongs to. There "
                            "is no undo in Tally, so read tally_ledgers first and use ledger names exactly as Tally "
                            "spells them."),
             obj(QJsonObject{{QStringLiteral("company"), company},
                             {QStringLiteral("voucher_xml"), property(str, QStringLiteral("one <VOUCHER>\u2026</VOUCHER> element"))},
                             {QStringLiteral("summary"),
                              property(str, QStringLiteral("one line the CA reads: what this voucher does, in their language"))}},
                 {QStringLiteral("voucher_xml"), QStringLiteral("summary")})),
    };
}

void TallyTools::call(const QString &name, const QJsonObject &args, Tool::Done done)
{
    // done is handed to each handler by reference, and the handlers copy it into their callbacks.
    if (name == kStatus)
        status(done);
    else if (name == kLedgers)
        ledgers(args, done);
    else if (name == kVouchers)
        vouchers(args, done);
    else if (name == kTrialBalance)
        trialBalance(args, done);
    else if (name == kImport)
        writeVoucher(args, done);
    else
        done(QStringLiteral("Unknown Tally tool: ") + name, true);
}

ToolFamily TallyTools::family()
{
    return ToolFamily{&TallyTools::names, &TallyTools::definitions, &TallyTools::call};
}

bool TallyTools::confirmDialog(const QString &title, const QString &detail)
{
    // Uses the same title split as the e-invoice confirm, but the text always ends with the fixed
    // no-undo notice. With no line feed, the text begins with that notice's two leading line
    // breaks.
    const qsizetype lineFeed = title.indexOf(QLatin1Char('\n'));
    Dialogs::Confirm c;
    c.title = lineFeed < 0 ? title : title.left(lineFeed);
    c.text = (lineFeed < 0 ? QString() : title.mid(lineFeed + 1)) +
             QStringLiteral("\n\nThis is exactly what will be sent to Tally. Tally has no undo, so read it before you "
                            "approve.");
    c.detail = detail;
    c.approve = QStringLiteral("Write it");
    c.cancel = QStringLiteral("Cancel");
    c.style = Dialogs::Style::Warning;
    c.front = true;
    return Dialogs::confirm(c);
}
