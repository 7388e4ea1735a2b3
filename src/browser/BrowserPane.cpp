/*
 * Shows a tabbed web pane that opens only allowed hosts, with a tab strip, an address bar and a
 * one-line note over the page. Tabs live in tabs_, and current_ is the shown index. The first tab
 * opens lazily through openFirstTab, which many entry points call before touching tabs_. load and
 * newTab check hostAllowed; a refused host shows a note and asks once whether to add it. Tab
 * changes flow into rebuildStrip, which recreates every cell, and syncChrome, which updates the
 * buttons, the address and the title callback. Page scripts run through evalJS, and numbered
 * snapshots are queued in runNumbering so reference numbers from different reads never overlap.
 */
#include "browser/BrowserPane.h"
#include "core/Characters.h"
#include "browser/Hosts.h"
#include "browser/PageScripts.h"
#include "browser/PortalHome.h"
#include "core/Globals.h"
#include "platform/Dialogs.h"
#include "platform/Dispatch.h"
#include "platform/WebView.h"
#include "ui/Busy.h"
#include "ui/PanelKit.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ViewLayer.h"

#include <QApplication>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineHistory>

namespace {

const QString kStartTitle = QStringLiteral("Velto Browser");
// The strip and bar heights stack to 82 px, where the page holder begins.
constexpr int kStripH = 38;
constexpr int kBarH = 44;
// Cells are placed kCellW + 4 apart, so cell i starts at x = 188·i. Cells are 32 tall inside a
// 38-px strip, so they sit 6 px down, touching the bar.
constexpr int kCellW = 184;
constexpr int kCellH = 32;

// An empty host becomes nullopt, the form hostAllowed receives for addresses without a host.
std::optional<QString> hostOf(const QUrl &url)
{
    return url.host().isEmpty() ? std::nullopt : std::optional<QString>(url.host());
}

QColor withAlpha(QColor c, qreal alpha)
{
    // Scales the existing alpha rather than replacing it, so 0.6 on an opaque colour gives alpha
    // 0.6.
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// A borderless tool-bar button showing one of the app's icons.
QToolButton *iconButton(QWidget *parent, const QString &name, const QString &tip, qreal iconPoints = 13)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setIconSize(QSize(Symbols::side(iconPoints), Symbols::side(iconPoints)));
    // The size is stored on the button so styleButton can redraw the icon at the same point size
    // later.
    b->setProperty("iconPoints", iconPoints);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

void styleButton(QToolButton *b, const QString &icon, const QColor &tint)
{
    b->setIcon(Symbols::icon(icon, b->property("iconPoints").toReal(), QFont::Medium, tint));
    b->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;border-radius:7px}"
                                    "QToolButton:hover{background:%1}")
                         .arg(Theme::qss(Theme::hover())));
}

// One cell of the tab strip: the title as a button and a close button, on a
// surface-coloured tab with rounded top corners when it is the shown one.
class TabCell : public QWidget {
public:
    TabCell(QWidget *parent, bool isCurrent) : QWidget(parent), current_(isCurrent)
    {
        setObjectName(QStringLiteral("tab"));
        setFixedSize(kCellW, kCellH);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Cells that are not current paint nothing, leaving the strip's own background visible.
        if (!current_)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        const qreal radius = 10;
        QPainterPath path;
        // The outline goes up the left edge, rounds the top-left corner, crosses the top and
        // rounds the top-right corner. The bottom edge stays square so the tab joins the bar
        // below.
        path.moveTo(r.bottomLeft());
        path.lineTo(r.left(), r.top() + radius);
        path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
        path.lineTo(r.right() - radius, r.top());
        path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
        path.lineTo(r.bottomRight());
        path.closeSubpath();
        p.fillPath(path, Theme::surface());
    }

private:
    bool current_;
};

} // namespace

BrowserPane::BrowserPane(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    // paintEvent fills the whole rect, so Qt need not clear behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);

    strip_ = new QWidget(this);
    strip_->setObjectName(QStringLiteral("strip"));
    stack_ = new QWidget(strip_);
    plus_ = iconButton(strip_, QStringLiteral("plus"), QStringLiteral("New tab"), 12);
    plus_->setToolTip(QStringLiteral("New tab (%1)").arg(QKeySequence(QKeySequence::AddTab).toString(QKeySequence::NativeText)));
    connect(plus_, &QToolButton::clicked, this, [this] { addTab(); });

    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("bar"));
    barHair_ = new QWidget(bar_);
    backBtn_ = iconButton(bar_, QStringLiteral("back"), QStringLiteral("Back"));
    fwdBtn_ = iconButton(bar_, QStringLiteral("forward"), QStringLiteral("Forward"));
    reloadBtn_ = iconButton(bar_, QStringLiteral("reload"), QStringLiteral("Reload"));
    connect(backBtn_, &QToolButton::clicked, this, [this] { goBack(); });
    connect(fwdBtn_, &QToolButton::clicked, this, [this] { goForward(); });
    connect(reloadBtn_, &QToolButton::clicked, this, [this] { reloadPage(); });

    urlBox_ = new QWidget(bar_);
    urlBox_->setObjectName(QStringLiteral("urlBox"));
    urlField_ = new QLineEdit(urlBox_);
    urlField_->setObjectName(QStringLiteral("address"));
    urlField_->setAccessibleName(QStringLiteral("Address"));
    urlField_->setFrame(false);
    urlField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    urlField_->setAutoFillBackground(false);
    urlField_->setFont(Theme::mono(12.5));
    urlField_->setPlaceholderText(QStringLiteral("gst.gov.in · incometax.gov.in · mca.gov.in …"));
    connect(urlField_, &QLineEdit::returnPressed, this, [this] { go(); });

    orb_ = new OrbView(QRect(0, 13, 18, 18), bar_);
    orb_->setObjectName(QStringLiteral("orb"));

    holder_ = new QWidget(this);
    holder_->setObjectName(QStringLiteral("holder"));
    blocked_ = new QLabel(holder_);
    blocked_->setObjectName(QStringLiteral("blocked"));
    // Plain text keeps host names from being read as markup. Mouse transparency lets clicks reach
    // the page underneath.
    blocked_->setTextFormat(Qt::PlainText);
    blocked_->setFont(Theme::font(11.5, QFont::Medium));
    blocked_->setAttribute(Qt::WA_TransparentForMouseEvents);
    blocked_->hide();

    // Layout runs before painting so the layers styled in paintChrome already have their sizes.
    layoutChrome();
    paintChrome();
}

BrowserPane::~BrowserPane()
{
    // Each tab deletes its own web view, which holder_ would otherwise delete
    // a second time.
    const QList<BrowserTab *> tabs = std::exchange(tabs_, {});
    // Tabs are deleted after tabs_ is emptied, so nothing reached during their deletion sees a
    // dying tab in the list.
    qDeleteAll(tabs);
}

BrowserTab *BrowserPane::activeTab() const
{
    // Opens the first tab if it is still due, so a caller always gets a tab once one can exist.
    openFirstTab();
    return shownTab();
}

BrowserTab *BrowserPane::shownTab() const
{
    return current_ >= 0 && current_ < tabs_.size() ? tabs_[current_] : nullptr;
}

WebView *BrowserPane::web()
{
    if (BrowserTab *tab = activeTab())
        return tab->web();
    // With no tab, a single spare view on the tabs' profile is created and kept for later calls.
    if (!spare_)
        spare_ = std::make_unique<WebView>(BrowserTab::profile());
    return spare_.get();
}

QString BrowserPane::snapshotJS(bool full, int firstRef)
{
    return ::snapshotJS(full, firstRef);
}

// --- tabs ------------------------------------------------------------------------

void BrowserPane::openFirstTab() const
{
    if (!firstTabDue_)
        return;
    // The pane itself is never const; only the moment its first tab opens is deferred.
    auto *self = const_cast<BrowserPane *>(this);
    // The flag is cleared before newTab because newTab calls openFirstTab itself; clearing it
    // first stops the recursion.
    self->firstTabDue_ = false;
    if (tabs_.isEmpty())
        self->newTab(QUrl(), true);
}

void BrowserPane::showStartPage(BrowserTab *tab)
{
    // The base address makes the page's address "about:blank" rather than
    // the page's whole text as a data address.
    tab->web()->setHtml(PORTAL_HOME(), QUrl(QStringLiteral("about:blank")));
    tab->title = kStartTitle;
    // addressOf reports about:blank for this tab until its next urlChanged removes it from
    // startPending_.
    startPending_.insert(tab);
}

QUrl BrowserPane::addressOf(const BrowserTab *tab) const
{
    return startPending_.contains(tab) ? QUrl(QStringLiteral("about:blank")) : tab->web()->url();
}

int BrowserPane::newTab(const QUrl &url, bool selectIt)
{
    openFirstTab();
    auto *tab = new BrowserTab(this);
    tab->web()->setParent(holder_);
    tab->web()->hide();
    // Any real navigation ends the start-page state for this tab.
    connect(tab->web(), &QWebEngineView::urlChanged, this, [this, tab] { startPending_.remove(tab); });
    tabs_.append(tab);
    const int index = int(tabs_.size()) - 1;
    // An empty or disallowed address opens the start page silently; only load shows the blocked
    // note.
    if (!url.isEmpty() && hostAllowed(hostOf(url)))
        tab->web()->load(url);
    else
        showStartPage(tab);
    if (selectIt)
        select(index);
    else
        rebuildStrip();
    return index;
}

void BrowserPane::select(int index)
{
    openFirstTab();
    if (index < 0 || index >= tabs_.size())
        return;
    current_ = index;
    WebView *shown = tabs_[index]->web();
    // Every other tab's view is hidden, so only one page is visible in holder_.
    for (BrowserTab *t : std::as_const(tabs_))
        if (t->web() != shown)
            t->web()->hide();
    // The shown view is sized here because layoutChrome sizes only the tab that was shown at that
    // time.
    shown->setGeometry(holder_->rect());
    shown->show();
    // The note draws over the page.
    blocked_->raise();
    rebuildStrip();
    syncChrome();
}

void BrowserPane::closeTab(int index)
{
    openFirstTab();
    if (index < 0 || index >= tabs_.size())
        return;
    // With more than one tab, the previous index is kept, clamped to the new end. For tabs A B C,
    // closing A while C is shown selects 1, which is still C, and closing B while B is shown
    // selects C.
    if (tabs_.size() > 1) {
        const int was = current_;
        BrowserTab *gone = tabs_.takeAt(index);
        startPending_.remove(gone);
        delete gone;
        select(std::min(was, int(tabs_.size()) - 1));
        return;
    }
    // The last tab is never removed; it goes back to the start page instead.
    showStartPage(tabs_[index]);
    rebuildStrip();
}

void BrowserPane::nextTab()
{
    openFirstTab();
    if (tabs_.isEmpty())
        return;
    // Wraps around, so from the last tab it returns to index 0.
    select((current_ + 1) % int(tabs_.size()));
}

bool BrowserPane::load(const QUrl &url)
{
    openFirstTab();
    // An allowed address clears any note and loads in the active tab, or opens a first tab if
    // there are none. Either way it reports true.
    if (hostAllowed(hostOf(url))) {
        blocked_->hide();
        if (tabs_.isEmpty())
            newTab(url, true);
        else if (BrowserTab *tab = activeTab())
            tab->web()->load(url);
        return true;
    }
    // A refusal returns false after showing the note, naming "that site" when the address has no
    // host.
    showBlocked(url.host().isEmpty() ? QStringLiteral("that site") : url.host());
    return false;
}

void BrowserPane::refresh(BrowserTab *tab)
{
    // Tabs not in the list are ignored. The chrome follows only the shown tab, but every tab's
    // cell is redrawn.
    const qsizetype index = tabs_.indexOf(tab);
    if (index < 0)
        return;
    if (index == current_)
        syncChrome();
    rebuildStrip();
}

// --- the blocked note and the question ------------------------------------------

void BrowserPane::showNote(const QString &text)
{
    blocked_->setText(text);
    blocked_->show();
    blocked_->raise();
    QApplication::beep();

    // A newer note keeps its own full six seconds.
    const QUuid token = QUuid::createUuid();
    lastBlock_ = token;
    QPointer<BrowserPane> self(this);
    // The hide is skipped if a newer note has replaced lastBlock_ or the pane is gone.
    Dispatch::after(6.0, [self, token] {
        if (self && self->lastBlock_ == token)
            self->blocked_->hide();
    });
}

void BrowserPane::showBlocked(const QString &host)
{
    showNote(host + QStringLiteral(" is outside the allowed list — Velto only opens Indian government and "
                                   "Hallix sites."));
    QPointer<BrowserPane> self(this);

    const std::optional<QString> cleaned = ExtraSites::clean(host);
    // Hosts that clean rejects, or that were already asked about, get only the note.
    if (!cleaned || askedAbout_.contains(*cleaned))
        return;
    // Asked once per host, whatever the answer.
    askedAbout_.insert(*cleaned);
    // The question waits for the current event to finish: a refusal can come
    // from inside the page's navigation, which must not hold a dialog.
    Dispatch::onMain([self, host = *cleaned] {
        if (self)
            self->askToAdd(host);
    });
}

void BrowserPane::askToAdd(const QString &host)
{
    // The window is brought forward so the question is not hidden behind another app.
    if (QWidget *w = window()) {
        w->raise();
        w->activateWindow();
    }
    // Enter keeps the site blocked: a key pressed for an earlier question
    // must never add a host the page went to.
    const int answer = Dialogs::ask(Dialogs::Alert{
        QStringLiteral("Let Velto open ") + host + QStringLiteral("?"),
        QStringLiteral("Velto opens Indian government portals and Hallix by default, and nothing else — which is what "
                       "keeps it, and anything it reads on a page, away from the rest of the web.\n\n"
                       "Add this site only if you know what it is and you want Velto working in it. It stays added "
                       "until you remove it from sites.json in the Velto folder."),
        Dialogs::Style::Warning,
        {QStringLiteral("Add ") + host, QStringLiteral("Keep it blocked")},
        1});
    // Only the first button, "Add …", adds the site; closing the dialog or the default choice
    // leaves it blocked.
    if (answer != 0)
        return;
    // The note changes only when add reports success, and it then shows the cleaned form it
    // returned.
    if (const std::optional<QString> added = ExtraSites::add(host))
        blocked_->setText(*added + QStringLiteral(" added. Open it again."));
}

// --- the chrome --------------------------------------------------------------------

void BrowserPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Chrome is laid out again on every resize because all its geometry depends on width and
    // height.
    layoutChrome();
}

void BrowserPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A pane shown for the first time gets its first tab here at the latest.
    openFirstTab();
}

void BrowserPane::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::surface());
}

void BrowserPane::layoutChrome()
{
    // All geometry is fixed offsets from the pane's size. For a width of 800, the address box
    // spans x 106 to 758 and the orb sits at x 768.
    const int w = width(), h = height();
    strip_->setGeometry(0, 0, w, kStripH);
    stack_->setGeometry(10, kStripH - kCellH, std::max(0, w - 52), kCellH);
    plus_->setGeometry(w - 38, 6, 26, 26);
    bar_->setGeometry(0, kStripH, w, kBarH);
    barHair_->setGeometry(0, kBarH - 1, w, 1);
    backBtn_->setGeometry(10, 8, 28, 28);
    fwdBtn_->setGeometry(40, 8, 28, 28);
    reloadBtn_->setGeometry(70, 8, 28, 28);
    urlBox_->setGeometry(106, 8, std::max(0, w - 148), 28);
    urlField_->setGeometry(10, 5, std::max(0, urlBox_->width() - 20), 18);
    orb_->move(w - 32, 13);
    holder_->setGeometry(0, kStripH + kBarH, w, std::max(0, h - kStripH - kBarH));
    blocked_->setGeometry(16, 2, std::max(0, w - 32), 20);
    // Only the shown tab's view is resized; hidden ones are sized in select when shown.
    if (BrowserTab *tab = shownTab())
        tab->web()->setGeometry(holder_->rect());
}

void BrowserPane::paintChrome()
{
    auto fill = [](QWidget *view, const QColor &color) {
        ViewLayer *l = ViewLayer::of(view);
        l->background = color;
        l->apply();
    };
    fill(strip_, Theme::bg2());
    fill(bar_, Theme::surface());
    fill(barHair_, Theme::line());

    ViewLayer *box = ViewLayer::of(urlBox_);
    box->background = Theme::surface2();
    box->borderColor = Theme::line2();
    box->borderWidth = 1;
    box->cornerRadius = 10;
    box->apply();

    styleButton(plus_, QStringLiteral("plus"), Theme::muted());
    styleButton(reloadBtn_, QStringLiteral("arrow.clockwise"), Theme::ink2());

    QPalette p = urlField_->palette();
    // Every colour group gets the same colours, so the field looks alike whether or not the window
    // is active.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Base, Qt::transparent);
        p.setColor(g, QPalette::Text, Theme::ink());
        p.setColor(g, QPalette::PlaceholderText, Theme::muted());
        p.setColor(g, QPalette::Highlight, Theme::selected());
        p.setColor(g, QPalette::HighlightedText, Theme::ink());
    }
    urlField_->setPalette(p);

    PanelKit::setTextColor(blocked_, Theme::amberInk());

    orb_->retint();
    update();
}

QString BrowserPane::displayAddress(const QUrl &url)
{
    // Start pages and other about: addresses show an empty field, which lets the placeholder
    // appear.
    QString text = url.isEmpty() ? QString() : url.toString(QUrl::FullyEncoded);
    if (text.startsWith(QLatin1String("about:")))
        return QString();
    if (DEMO_HOME) {
        // Locally served demo pages show a public-looking address in
        // recordings.
        static const QRegularExpression demo(QStringLiteral("^http://127\\.0\\.0\\.1:[0-9]+/demo/"));
        const QRegularExpressionMatch m = demo.match(text);
        if (m.hasMatch())
            text = QStringLiteral("https://") + QUrl(BUILTIN_API).host() + QStringLiteral("/") +
                   text.mid(m.capturedEnd()).remove(QStringLiteral(".html"));
    }
    return text;
}

void BrowserPane::syncChrome()
{
    BrowserTab *tab = shownTab();
    if (!tab)
        return;
    orb_->setBusy(tab->loading);
    WebView *w = tab->web();
    // Disabled arrows are drawn in the muted colour at 60% of its alpha.
    const QColor off = withAlpha(Theme::muted(), 0.6);
    backBtn_->setEnabled(w->history()->canGoBack());
    fwdBtn_->setEnabled(w->history()->canGoForward());
    styleButton(backBtn_, QStringLiteral("chevron.left"), backBtn_->isEnabled() ? Theme::ink() : off);
    styleButton(fwdBtn_, QStringLiteral("chevron.right"), fwdBtn_->isEnabled() ? Theme::ink() : off);
    urlField_->setText(displayAddress(addressOf(tab)));
    // Cursor at 0 keeps the start of a long address in view.
    urlField_->setCursorPosition(0);
    if (onTitleChange)
        onTitleChange(tab->title);
}

void BrowserPane::rebuildStrip()
{
    for (QWidget *old : stack_->findChildren<QWidget *>(QStringLiteral("tab"), Qt::FindDirectChildrenOnly)) {
        // A cell's own button may be what led here: it goes once its click is over.
        old->hide();
        // Clearing the name hides the old cell from stripLabels and from the next rebuild while
        // deleteLater waits.
        old->setObjectName(QString());
        old->deleteLater();
    }
    for (int i = 0; i < tabs_.size(); ++i) {
        const BrowserTab *tab = tabs_[i];
        const bool isCurrent = i == current_;
        auto *cell = new TabCell(stack_, isCurrent);
        cell->move(i * (kCellW + 4), 0);

        // Loading wins over the title, and an empty title reads "New tab".
        const QString label = tab->loading ? QStringLiteral("Loading…")
                              : tab->title.isEmpty() ? QStringLiteral("New tab")
                                                     : tab->title;
        auto *title = new QPushButton(cell);
        title->setObjectName(QStringLiteral("tabTitle"));
        title->setGeometry(0, 0, kCellW - 26, kCellH);
        title->setFlat(true);
        title->setFocusPolicy(Qt::NoFocus);
        const QFont font = Theme::font(12, isCurrent ? QFont::Medium : QFont::Normal);
        title->setFont(font);
        title->setAccessibleName(label);
        // Three spaces indent the title, and eliding to kCellW - 30 = 154 px leaves room for the
        // close button.
        title->setText(PanelKit::asWritten(
            QFontMetrics(font).elidedText(QStringLiteral("   ") + label, Qt::ElideRight, kCellW - 30)));
        // A page's title is its own words, never markup for the tip.
        title->setToolTip(PanelKit::plainTip(label));
        title->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;text-align:left;"
                                            "padding:0;color:%1}")
                                 .arg(Theme::qss(isCurrent ? Theme::ink() : Theme::ink2())));
        // The index is captured by value; this is sound because the strip is rebuilt whenever
        // tabs_ changes.
        connect(title, &QPushButton::clicked, this, [this, i] { tabClicked(i); });

        auto *close = iconButton(cell, QStringLiteral("tabClose"), QStringLiteral("Close tab"), 8);
        close->setGeometry(kCellW - 26, 7, 18, 18);
        styleButton(close, QStringLiteral("xmark"), Theme::muted());
        connect(close, &QToolButton::clicked, this, [this, i] { tabClosed(i); });

        cell->show();
    }
}

void BrowserPane::repaint()
{
    paintChrome();
    rebuildStrip();
    syncChrome();
    // The hook is guarded in the script, so a page without it evaluates to nothing.
    const QString script = QStringLiteral("window.__veltoSetTheme && window.__veltoSetTheme('") +
                           Theme::webScheme() + QStringLiteral("')");
    for (BrowserTab *tab : std::as_const(tabs_)) {
        const QUrl url = tab->web()->url();
        // Only start pages carry the hook; portal pages are left alone.
        if (url.isEmpty() || url.scheme() == QLatin1String("about"))
            tab->web()->evaluate(script, WebView::World::Page);
    }
}

QStringList BrowserPane::stripLabels() const
{
    openFirstTab();
    QStringList out;
    const auto cells = stack_->findChildren<QWidget *>(QStringLiteral("tab"), Qt::FindDirectChildrenOnly);
    QList<QWidget *> ordered(cells.begin(), cells.end());
    // Cells are sorted by x so the labels read left to right, matching tab order.
    std::sort(ordered.begin(), ordered.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
    for (QWidget *cell : ordered)
        if (auto *title = cell->findChild<QPushButton *>(QStringLiteral("tabTitle")))
            out << title->accessibleName();
    return out;
}

// --- actions ------------------------------------------------------------------------

void BrowserPane::addTab()
{
    newTab(QUrl(), true);
}

void BrowserPane::tabClicked(int index)
{
    select(index);
}

void BrowserPane::tabClosed(int index)
{
    closeTab(index);
}

void BrowserPane::goBack()
{
    if (BrowserTab *tab = activeTab())
        tab->web()->back();
}

void BrowserPane::goForward()
{
    if (BrowserTab *tab = activeTab())
        tab->web()->forward();
}

void BrowserPane::reloadPage()
{
    if (BrowserTab *tab = activeTab())
        tab->web()->reload();
}

void BrowserPane::go()
{
    // Blanks and tabs only: a pasted line break is not an address.
    QString text = Characters::trimSpacesTabs(urlField_->text());
    if (text.isEmpty())
        return;
    if (!text.contains(QStringLiteral("://")))
        text.prepend(QStringLiteral("https://"));
    const QUrl url(text, QUrl::StrictMode);
    // Text that strict parsing rejects is dropped with no note.
    if (!url.isValid())
        return;
    load(url);
}

// --- page scripts ---------------------------------------------------------------------

void BrowserPane::evalJS(const QString &script, std::function<void(const QString &)> done)
{
    BrowserTab *tab = activeTab();
    if (!tab) {
        // Without a tab, done is called at once, before evalJS returns.
        done(QStringLiteral("ERROR: no tab"));
        return;
    }
    tab->web()->evaluate(script, [done = std::move(done)](const WebView::ScriptResult &r) { done(scriptOutcome(r)); });
}

void BrowserPane::evalNumbering(std::function<QString(int first)> script,
                                std::function<void(const QString &outcome)> done)
{
    // Requests are queued and run one at a time, so each gets a first number past the previous
    // read's refs.
    numbering_.push_back({std::move(script), std::move(done)});
    runNumbering();
}

void BrowserPane::runNumbering()
{
    // Only one numbering is in flight. A finishing request, or the timeout, calls this again to
    // start the next.
    if (numberingBusy_ || numbering_.empty())
        return;
    Numbering next = std::move(numbering_.front());
    numbering_.pop_front();
    numberingBusy_ = true;
    // The turn number lets the timer and the reply tell whether they still belong to the request
    // in flight.
    const int turn = ++numberingTurn_;
    QPointer<BrowserPane> self(this);
    // A page whose scripts are held (a busy loop, a dialog of its own) keeps
    // the others waiting only so long; a late answer still records its refs,
    // and the numbers given meanwhile start far past its own. The bound is on
    // a page's slowness, so the time scale does not shrink it.
    QTimer::singleShot(int(NUMBERING_WAIT_SECONDS * 1000.0), this, [this, turn] {
        // On timeout, the queue moves on and the next first number jumps by 100000. The held
        // page's late refs then cannot collide with the new ones.
        if (numberingTurn_ != turn || !numberingBusy_)
            return;
        numberingBusy_ = false;
        nextRef_ += 100000;
        runNumbering();
    });
    // The script is built only now, so it sees nextRef_ as raised by every earlier reply.
    evalJS(next.script(nextRef_), [self, turn, done = std::move(next.done)](const QString &outcome) {
        if (self) {
            self->noteRefs(outcome);
            // A reply after its timeout still records refs but leaves busy alone, since a newer
            // request owns that flag.
            if (self->numberingTurn_ == turn)
                self->numberingBusy_ = false;
        }
        // done is always called, even when the pane is gone.
        done(outcome);
        if (self)
            self->runNumbering();
    });
}

void BrowserPane::noteRefs(const QString &outcome)
{
    // Expects {"refs":{"first":1,"next":41,"url":...}}. That records refs 1 to 40 for the url and
    // raises nextRef_ to at least 41.
    const QJsonObject refs =
        QJsonDocument::fromJson(outcome.toUtf8()).object().value(QStringLiteral("refs")).toObject();
    const QJsonValue first = refs.value(QStringLiteral("first")), next = refs.value(QStringLiteral("next"));
    if (!first.isDouble() || !next.isDouble())
        return;
    const int from = first.toInt(), to = next.toInt();
    // Empty or backwards ranges, and numbers below 1, are ignored.
    if (from < 1 || to <= from)
        return;
    nextRef_ = std::max(nextRef_, to);
    refsRead_.push_back({from, to - 1, refs.value(QStringLiteral("url")).toString()});
    // Only the 500 newest ranges are kept.
    while (refsRead_.size() > 500)
        refsRead_.pop_front();
}

std::optional<QString> BrowserPane::refReadElsewhere(const QString &ref, const QString &now) const
{
    // Accepts only "r" followed by 1 to 9 digits with no leading zero, which fits in an int.
    static const QRegularExpression numbered(QStringLiteral("^r([1-9][0-9]{0,8})$"));
    const QRegularExpressionMatch m = numbered.match(ref);
    if (!m.hasMatch())
        return std::nullopt;
    const int n = m.captured(1).toInt();
    // The search runs newest first, so the latest reading that covers the number names the page.
    for (auto it = refsRead_.crbegin(); it != refsRead_.crend(); ++it)
        if (n >= it->first && n <= it->last)
            return ref + QStringLiteral(" was read on ") + it->url + QStringLiteral("; the tab now shows ") + now +
                   QStringLiteral(". Call browser_read.");
    return std::nullopt;
}

void BrowserPane::upload(const QString &ref, const QString &file, std::function<void(const QString &)> done)
{
    BrowserTab *tab = activeTab();
    if (!tab) {
        done(QStringLiteral("no_tab"));
        return;
    }
    // The file is armed before the click that opens the chooser, and disarmed below when no click
    // happens.
    tab->armUpload({file});
    // A script's own click() opens no file chooser here: the input is brought
    // into view and clicked where it is, as the CA's mouse would.
    const QString script =
        QStringLiteral("(function(){%1\nvar el=byRef(%2);if(!el)return refGone(%2);"
                       "if((el.getAttribute('type')||'').toLowerCase()!=='file')return 'not_file';"
                       "el.scrollIntoView({block:'center'});var r=el.getBoundingClientRect();"
                       "return JSON.stringify({x:r.left+r.width/2,y:r.top+r.height/2});})()")
            .arg(pageHelpersJS(), jsQuote(ref));
    QPointer<BrowserTab> armed(tab);
    QPointer<BrowserPane> self(this);
    evalJS(script, [self, armed, done = std::move(done)](const QString &outcome) {
        QString result = outcome;
        const QJsonObject at = QJsonDocument::fromJson(outcome.toUtf8()).object();
        // The script returns CSS pixels; these are scaled by zoom to view pixels. For example, x
        // 100 at zoom 1.25 clicks at 125.
        if (self && armed && at.contains(QStringLiteral("x"))) {
            const qreal zoom = armed->web()->zoomFactor();
            armed->web()->clickAt(QPoint(qRound(at.value(QStringLiteral("x")).toDouble() * zoom),
                                         qRound(at.value(QStringLiteral("y")).toDouble() * zoom)));
            result = QStringLiteral("clicked");
        } else if (at.contains(QStringLiteral("x"))) {
            result = QStringLiteral("gone");
        }
        // Any outcome other than a click, such as not_file or a missing ref, disarms, so a later
        // chooser does not get this file.
        if (result != QLatin1String("clicked") && armed)
            armed->disarmUpload();
        done(result);
    });
}

QString BrowserPane::tabList() const
{
    openFirstTab();
    if (tabs_.isEmpty())
        return QStringLiteral("no tabs");
    QStringList lines;
    for (int i = 0; i < tabs_.size(); ++i) {
        const QUrl url = addressOf(tabs_[i]);
        lines << QString::number(i) + (i == current_ ? QStringLiteral(" (active)") : QString()) + QLatin1Char(' ') +
                     tabs_[i]->title + QStringLiteral(" — ") +
                     (url.isEmpty() ? QStringLiteral("blank") : url.toString(QUrl::FullyEncoded));
    }
    return lines.join(QLatin1Char('\n'));
}
