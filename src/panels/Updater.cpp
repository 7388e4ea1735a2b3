/*
 * Shows which release is running, asks the cloud for the newest one, and offers it once per run.
 * The offer is then downloaded, checked and opened. checkAndOffer drives the flow: check fetches
 * the version reply, which is filtered through plainVersion, compare against current(), an https
 * package address and the offered() set before a dialog is shown. On acceptance, download fetches
 * the package under a stop handle tied to the progress box, checks it with looksLikePackage,
 * writes it to packagePath and hands it to the desktop. Every reply callback runs in order on the
 * main thread, and offered() is the only state kept between calls.
 */
#include "panels/Updater.h"

#include "core/Globals.h"
#include "panels/PanelCloud.h"
#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/Http.h"
#include "ui/PanelKit.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

namespace Updater {

namespace {

// Bounds on what the cloud can make us hold.
constexpr qint64 kMaxReply = 64 * 1024;
// 64 KiB for the version reply and 512 MiB for the package; each is handed to Http as the
// request's maxBody.
constexpr qint64 kMaxPackage = 512LL * 1024 * 1024;

// A piece as a signed decimal integer; 0 when it is not one. Pieces too long
// for 64 bits compare by their digits instead of overflowing.
struct Number {
    // Meaningful only when digits is non-empty; zero and non-numbers leave both fields at their
    // defaults.
    bool negative = false;
    // Empty stands for zero, so "0", "-0", "007x" and "" all compare as zero.
    QString digits; // without leading zeros
};

Number numberOf(const QString &piece)
{
    // Built once per process. It accepts an optional sign and at least one digit, and nothing
    // else.
    static const QRegularExpression decimal(QStringLiteral("^([+-]?)([0-9]+)$"));
    const QRegularExpressionMatch m = decimal.match(piece);
    Number n;
    if (!m.hasMatch())
        return n;
    QString digits = m.captured(2);
    // Leading zeros are dropped but one digit is kept, so "000" becomes "0" and then counts as
    // zero below.
    while (digits.size() > 1 && digits.startsWith(u'0'))
        digits.remove(0, 1);
    if (digits == QStringLiteral("0"))
        return n;
    n.negative = m.captured(1) == QStringLiteral("-");
    n.digits = digits;
    return n;
}

// Returns 1, -1 or 0 without converting to an integer. The sign decides first, then digit count,
// then the digits themselves.
int compareNumbers(const Number &a, const Number &b)
{
    if (a.digits.isEmpty() && b.digits.isEmpty())
        return 0;
    const auto sign = [](const Number &n) { return n.digits.isEmpty() ? 0 : (n.negative ? -1 : 1); };
    if (sign(a) != sign(b))
        return sign(a) > sign(b) ? 1 : -1;
    int magnitude = 0;
    // With no leading zeros, more digits means a larger number: for "10" against "9", length 2
    // beats 1, so the result is 1.
    if (a.digits.size() != b.digits.size())
        magnitude = a.digits.size() > b.digits.size() ? 1 : -1;
    else if (a.digits != b.digits)
        magnitude = a.digits > b.digits ? 1 : -1;
    // Among negatives the larger magnitude is the smaller number, so the result is flipped.
    return sign(a) < 0 ? -magnitude : magnitude;
}

QString downloadPage()
{
    return QUrl(BUILTIN_API).host() + QStringLiteral("/ca/cli");
}

void failed()
{
    Dialogs::alert(QStringLiteral("Could not download the update"),
                   QStringLiteral("Check the internet connection, or download it from ") + downloadPage() +
                       QStringLiteral("."),
                   Dialogs::Style::Warning);
}

} // namespace

QSet<QString> &offered()
{
    static QSet<QString> versions;
    return versions;
}

QString current()
{
    // A set, non-empty package version wins. When it is cleared or empty, the VERSION file is
    // read, and failing that the build constant is used.
    if (Hooks::packageVersion && !Hooks::packageVersion->isEmpty())
        return *Hooks::packageVersion;
    const std::optional<QByteArray> file = Files::readAll(joinPath(VELTO_HOME, QStringLiteral("VERSION")));
    if (file)
        return QString::fromUtf8(*file).trimmed();
    return QStringLiteral(VELTO_VERSION);
}

int compare(const QString &a, const QString &b)
{
    // Empty pieces are skipped, so "1..2" splits like "1.2". value(i) yields an empty piece past
    // the end, which reads as zero, so "1.2" equals "1.2.0".
    const QStringList pa = a.split(u'.', Qt::SkipEmptyParts);
    const QStringList pb = b.split(u'.', Qt::SkipEmptyParts);
    for (int i = 0; i < 3; ++i) {
        const int c = compareNumbers(numberOf(pa.value(i)), numberOf(pb.value(i)));
        if (c != 0)
            return c;
    }
    return 0;
}

bool plainVersion(const QString &version)
{
    static const QRegularExpression digitsAndDots(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    // At most 64 characters, starting and ending with a digit, with no empty piece: "1.4.2"
    // passes, while "1..2", ".1" and "1.4-rc" fail.
    return version.size() <= 64 && digitsAndDots.match(version).hasMatch();
}

bool looksLikePackage(const QByteArray &data)
{
    // An "ar" archive whose first member is "debian-binary".
    return data.startsWith("!<arch>\n") && data.mid(8, 16).startsWith("debian-binary");
}

QString packagePath(const QString &version)
{
    // The version was checked by plainVersion before reaching here, so it can add no path
    // separator to the file name.
    return joinPath(QDir::tempPath(), QStringLiteral("Velto-") + version + QStringLiteral("-linux.deb"));
}

void check(const std::function<void(const std::optional<QJsonObject> &)> &done)
{
    // The reply is first checked for a usable absolute address. Without one, done is called at
    // once, before check returns.
    const QUrl url(API + QStringLiteral("/cli/version"));
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        done(std::nullopt);
        return;
    }
    Http::Request req;
    req.url = url;
    req.timeout = 15;
    req.maxBody = kMaxReply;
    Http::request(req, [done](const Http::Response &r) { done(PanelCloud::object(r.body)); });
}

void checkAndOffer(QWidget *window)
{
    QPointer<QWidget> win(window);
    const bool withWindow = window != nullptr;
    // The window is held through a QPointer, so a window closed while the check runs passes on as
    // null.
    check([win, withWindow](const std::optional<QJsonObject> &reply) {
        if (!reply || reply->value(QStringLiteral("success")) != QJsonValue(true) ||
            !reply->value(QStringLiteral("version")).isString())
            return;
        const QString version = reply->value(QStringLiteral("version")).toString();
        // The version names a file and is shown: digits and dots only.
        if (!plainVersion(version) || compare(version, current()) != 1)
            return;
        // A release with no package for this computer is not offered: the CA
        // could only say yes to nothing. Only a package fetched over https is
        // opened.
        const QString package = PanelCloud::string(
            PanelCloud::objectOf(reply->value(QStringLiteral("downloads"))).value_or(QJsonObject{}).value(
                QStringLiteral("linux_deb")));
        const QUrl url(package, QUrl::StrictMode);
        if (package.isEmpty() || !url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty())
            return;
        // The version is recorded before asking, so a declined offer or a second check in this run
        // does not show it again.
        if (offered().contains(version))
            return;
        offered().insert(version);
        const bool mandatory = reply->value(QStringLiteral("mandatory")) == QJsonValue(true);
        const QString notes = PanelCloud::string(reply->value(QStringLiteral("notes")));
        Dialogs::Alert offer;
        offer.title = QStringLiteral("Velto ") + version + QStringLiteral(" is available");
        offer.text = (notes.isEmpty() ? QStringLiteral("You are on ") + current() + QStringLiteral(".") : notes) +
                     QStringLiteral("\n\nVelto will download the installer and open it. Your work and sign-in stay as "
                                    "they are.");
        // A mandatory update gets the single "Update now" button. Any answer other than the first
        // button leaves without downloading.
        offer.buttons = {QStringLiteral("Update now")};
        if (!mandatory)
            offer.buttons << QStringLiteral("Later");
        if (Dialogs::ask(offer) != 0)
            return;
        download(url, version, withWindow ? win.data() : nullptr);
    });
}

QString progressText(qint64 received, qint64 total)
{
    // Whole megabytes by integer division: 13,000,000 bytes of 89,128,960 gives "12 MB of 85 MB".
    const auto mb = [](qint64 bytes) { return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB"); };
    if (total < 0)
        return mb(received) + QStringLiteral(" so far");
    return mb(received) + QStringLiteral(" of ") + mb(total);
}

void download(const QUrl &url, const QString &version, QWidget *window)
{
    // The stop handle is shared by the request and the progress box's cancel, so Cancel can end
    // the transfer.
    const auto stop = std::make_shared<Http::Stop>();
    Progress progress;
    // Without a window no progress is shown, and progress keeps empty update and hide functions.
    if (window)
        progress = Hooks::progress(window, QStringLiteral("Downloading Velto ") + version + QStringLiteral("\u2026"),
                                   QStringLiteral("This takes a minute. Velto will open the installer when it is "
                                                  "ready."),
                                   [stop] { stop->stop(); });
    Http::Request req;
    req.stop = stop;
    req.url = url;
    // A package takes as long as its length needs on a slow link; a link that
    // stalls ends it sooner.
    req.timeout = packageTimeout;
    req.minRate = packageMinRate;
    req.idleTimeout = packageIdle;
    req.maxBody = kMaxPackage;
    req.progress = progress.update;
    Http::request(req, [version, hide = progress.hide](const Http::Response &r) {
        // The box is hidden before any outcome is handled, so a failure alert never sits behind
        // it.
        if (hide)
            hide();
        // The CA cancelled: nothing more to say.
        if (r.failure == Http::Failure::Stopped)
            return;
        if (r.status != 200 || !r.error.isEmpty() || r.body.isEmpty()) {
            failed();
            return;
        }
        // What arrived must be a Debian package before the desktop opens it.
        if (!looksLikePackage(r.body)) {
            failed();
            return;
        }
        const QString path = packagePath(version);
        // Any older file at the same path is removed before the atomic write, and the file is
        // given mode 0644.
        QFile::remove(path);
        if (!Files::writeAtomic(path, r.body, 0644))
            return;
        Desktop::openUrl(QUrl::fromLocalFile(path));
        Dialogs::Alert done;
        done.title = QStringLiteral("Installer is open");
        done.text = QStringLiteral("Finish the install and Velto will reopen on the new version. You can quit Velto "
                                   "now.");
        done.buttons = {QStringLiteral("Quit Velto"), QStringLiteral("Keep working")};
        // Quitting happens only on the first button and only when the app has set the quit hook.
        if (Dialogs::ask(done) == 0 && Hooks::quit)
            Hooks::quit();
    });
}

Progress Hooks::defaultProgress(QWidget *window, const QString &title, const QString &text,
                                const std::function<void()> &cancel)
{
    auto *box = new QMessageBox(window);
    box->setWindowModality(Qt::WindowModal);
    box->setText(title);
    box->setInformativeText(text);
    box->setStandardButtons(QMessageBox::Cancel);
    // The box deletes itself once closed, and the QPointer below then turns null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    PanelKit::dressDialog(box);
    // Hidden by the download's end, the box's closing is no cancel.
    const auto over = std::make_shared<bool>(false);
    QObject::connect(box, &QDialog::finished, box, [over, cancel] {
        // exchange makes cancel run at most once, even if finished fires again.
        if (!std::exchange(*over, true) && cancel)
            cancel();
    });
    box->open();
    QPointer<QMessageBox> held(box);
    Progress p;
    // The line under the text changes only when the whole megabytes do.
    p.update = [held, text, shown = std::make_shared<QString>()](qint64 received, qint64 total) {
        const QString line = progressText(received, total);
        // Updates after the box is gone, or ones that would show the same megabyte line, are
        // dropped.
        if (!held || line == *shown)
            return;
        *shown = line;
        held->setInformativeText(text + QStringLiteral("\n\n") + line);
    };
    p.hide = [held, over] {
        *over = true;
        if (held)
            held->close();
    };
    return p;
}

} // namespace Updater
