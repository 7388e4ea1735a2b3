// The main window of AppDelegate: top bar, sidebar, content box with the chat
// view, the browser pane and the splash; switching, the chat view's link
// policy, its first load and deep link, and the chat page's messages.
#include "app/AppDelegate.h"
#include "app/ChatScripts.h"
#include "app/Sidebar.h"
#include "browser/BrowserPane.h"
#include "browser/BrowserTab.h"
#include "browser/Hosts.h"
#include "core/Globals.h"
#include "platform/Appearance.h"
#include "platform/Desktop.h"
#include "platform/Dispatch.h"
#include "platform/WebView.h"
#include "recorder/PaneRecorder.h"
#include "toolserver/BrowserMCP.h"
#include "ui/Busy.h"
#include "ui/Mascot.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ThemeSwitch.h"
#include "ui/ViewLayer.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QToolButton>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

namespace {

// Height of the top bar; layoutWindow also uses it to start the content area below the bar, and
// buildTopBar uses it for the vertical edge line.
constexpr int barHeight = 52;
// Width of the sidebar; while the sidebar is on, the content box starts at this x, so a 1280-wide
// window leaves it 1024 wide.
constexpr int sidebarWidth = 256;

// The window keeps its frame under "VeltoMain" and closing it quits.
class MainWindowView : public QWidget {
public:
    // Set by buildWindow to layoutWindow, so every size change lays the widgets out again.
    std::function<void()> onResize;
    // Set by buildWindow to quit(), so closing the window ends the program instead of only hiding
    // it.
    std::function<void()> onClose;

protected:
    // The base handler runs first, so the widget's new size is already in place when onResize lays
    // out from width() and height().
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (onResize)
            onResize();
    }
    void closeEvent(QCloseEvent *event) override
    {
        // The frame is saved before anything else runs. restoreFrame reads back only its size and
        // not its position.
        QSettings().setValue(QStringLiteral("VeltoMain"), geometry());
        QWidget::closeEvent(event);
        if (onClose)
            onClose();
    }
};

// The frame kept under "VeltoMain": the saved size comes back, centred.
void restoreFrame(QWidget *window)
{
    // With no saved value the variant converts to an empty QRect, which is not valid, so the
    // default size stays.
    const QRect saved = QSettings().value(QStringLiteral("VeltoMain")).toRect();
    QSize size(1280, 840);
    // A saved size smaller than the minimum is grown to fit it. For example, 900x500 with a
    // 1000x640 minimum becomes 1000x640.
    if (saved.isValid())
        size = saved.size().expandedTo(window->minimumSize());
    window->resize(size);
    // The window is centred on the primary screen's available area. With no primary screen it
    // keeps its size but is not moved.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size);
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

// Only these two exact host spellings count as the local engine.
bool loopbackHost(const QString &host)
{
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost");
}

// Returns the text after the last separator; a path ending in a separator gives an empty name.
QString lastComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

AppDelegate::ChatRoute AppDelegate::chatRoute(const QUrl &url)
{
    // The whole URL string is compared, so about:blank with a fragment or query does not match and
    // is refused for its empty host.
    if (url.toString() == QLatin1String("about:blank"))
        return ChatRoute::Load;
    const QString host = url.host();
    if (host.isEmpty())
        return ChatRoute::Refuse;
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (!web)
        return ChatRoute::Refuse;
    if (loopbackHost(host))
        return ChatRoute::Load;
    return hostAllowed(host) ? ChatRoute::BrowserPane : ChatRoute::Desktop;
}

// Unlike chatRoute this never answers Load: even a loopback page asked for in a new window goes to
// the pane or the desktop, by hostAllowed.
AppDelegate::ChatRoute AppDelegate::newWindowRoute(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return ChatRoute::Refuse;
    return hostAllowed(url.host()) ? ChatRoute::BrowserPane : ChatRoute::Desktop;
}

QUrl AppDelegate::orbPage()
{
    return QUrl(QStringLiteral("qrc:/web/orb.html"));
}

QString AppDelegate::currentDir() const
{
    return Sessions::currentDirOf(recentFolders_, work_);
}

// Answers the active tab's view while the browser is shown, or the chat only once the splash is
// hidden. It answers null while the splash covers the chat, when no tab is open, or before the
// content exists.
WebView *AppDelegate::liveWeb() const
{
    if (showingBrowser_) {
        BrowserTab *tab = browser_ ? browser_->activeTab() : nullptr;
        return tab ? tab->web() : nullptr;
    }
    return splash_ && splash_->isHidden() ? chat_ : nullptr;
}

void AppDelegate::buildWindow()
{
    // The window must exist before the top bar and content, which are built as its children.
    auto *window = new MainWindowView;
    window_ = window;
    // The window is kept alive after closing; its close handler calls quit() instead.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(QStringLiteral("Velto"));
    window->setMinimumSize(1000, 640);
    // Called after setMinimumSize so that a small saved size is grown to the minimum.
    restoreFrame(window);
    window->onResize = [this] { layoutWindow(); };
    window->onClose = [this] { quit(); };

    buildTopBar(window);
    buildContent(window);
    // The content was created after the top bar and so sits above it in stacking order; raising
    // the bar puts it back on top.
    topBar_->raise();

    // These callbacks capture this directly; sessions_ is a member, so it cannot outlive the
    // delegate.
    sessions_.enginePort = [this] { return engine_.port(); };
    sessions_.currentDir = [this] { return currentDir(); };
    sessions_.showChat = [this] { showChat(); };
    sessions_.loadChat = [this](const QUrl &url) {
        if (chat_)
            chat_->load(url);
    };
    sessions_.sidebar = sidebar_;
    // The recorder is shared and can outlive the delegate, so the tick holds a guarded pointer. A
    // tick without seconds means no recording runs, and the button hides.
    QPointer<AppDelegate> ticks(this);
    PaneRecorder::shared().onTick = [ticks](std::optional<double> seconds) {
        if (!ticks || !ticks->recButton_)
            return;
        if (!seconds) {
            ticks->recButton_->hide();
            return;
        }
        ticks->recButton_->setText(recTitle(*seconds));
        ticks->recButton_->show();
    };

    // An engine started before the window: the views and the tool server
    // take it up now.
    if (mcp_)
        mcp_->setPane(browser_);
    // An engine already running when the window is built gets the views locked to it here, and the
    // status line shows the working folder's name.
    if (engine_.proc()) {
        lockViewsToEngine();
        if (work_)
            statusLabel_->setText(QFileInfo(*work_).fileName());
    }
    // A message given before splashLabel_ existed was kept by splashMessage; it is shown now and
    // then dropped.
    if (earlySplash_) {
        splashMessage(*earlySplash_);
        earlySplash_.reset();
    }

    // The layout and colours are applied before the first show, so the window does not appear
    // unstyled.
    layoutWindow();
    paintChrome();
    themeSwitch_->setIsOn(Theme::isDark());
    themeSwitch_->apply(false);
    // A desktop scheme change reaches the theme's own handling on a later
    // turn of the main loop.
    QPointer<AppDelegate> self(this);
    // The context object and the guarded pointer both protect the queued call if the delegate is
    // gone by the time it runs.
    connect(Appearance::shared(), &Appearance::colorSchemeChanged, this, [self] {
        Dispatch::onMain([self] {
            if (self)
                self->systemAppearanceChanged();
        });
    });
    window->show();
    window->raise();
    window->activateWindow();
}

void AppDelegate::buildTopBar(QWidget *root)
{
    topBar_ = new QWidget(root);
    // The top bar's items use fixed positions. Those at x 0 here (barOrb_, themeSwitch_,
    // recButton_, statusLabel_) are placed from the right edge by layoutWindow.
    brandMark_ = new PaviMarkView(QRect(82, 15, 22, 22), topBar_);
    brandMark_->setHueCycle(true);
    brandMark_->setToolTip(QStringLiteral("Velto"));
    brandWord_ = new QLabel(QStringLiteral("Velto"), topBar_);
    brandWord_->setGeometry(110, 16, 70, 20);
    topHair_ = new QWidget(topBar_);

    segment_ = new QWidget(topBar_);
    segment_->setGeometry(280, 10, 214, 32);
    // The pill is the same size as a tab and sits behind the selected one; paintTabs moves it
    // between the two tabs.
    segmentPill_ = new QWidget(segment_);
    segmentPill_->setGeometry(3, 3, 102, 26);
    // Tabs are 102 wide at x 3 and 109, which leaves a 4 px gap: 3+102+4+102+3 fills the 214-wide
    // segment.
    auto makeTab = [this](const QString &title, int x, const QString &tip) {
        auto *b = new QPushButton(title, segment_);
        b->setGeometry(x, 3, 102, 26);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(tip);
        b->setAccessibleName(title);
        return b;
    };
    chatTab_ = makeTab(QStringLiteral("Chat"), 3, QStringLiteral("Chat (Ctrl+1)"));
    browserTab_ = makeTab(QStringLiteral("Browser"), 109, QStringLiteral("Browser (Ctrl+2)"));
    connect(chatTab_, &QPushButton::clicked, this, [this] { showChat(); });
    connect(browserTab_, &QPushButton::clicked, this, [this] { showBrowser(); });
    // The chat's busy mark sits at x 30, inside the chat tab; paintTabs pads the chat title with
    // spaces so the text clears it.
    chatMark_ = new PaviMarkView(QRect(30, 9, 15, 15), segment_);

    headerEdge_ = new QWidget(topBar_);
    // A one-pixel vertical line at x 255, the sidebar's right edge, over the bar's full height;
    // toggleSidebar hides it along with the sidebar.
    headerEdge_->setGeometry(255, 0, 1, barHeight);
    barOrb_ = new PaviMarkView(QRect(0, 16, 20, 20), topBar_);
    barOrb_->setDimsWhenIdle(true);
    barOrb_->setToolTip(QStringLiteral("Velto is working when this breathes"));
    themeSwitch_ = new ThemeSwitch(QRect(0, 9, 66, 34), topBar_);
    connect(themeSwitch_, &ThemeSwitch::triggered, this, [this] { themeSwitchToggled(); });
    // The record button: shown only while a recording runs, with its time.
    recButton_ = new QPushButton(topBar_);
    recButton_->setGeometry(0, 13, 140, 26);
    recButton_->setFlat(true);
    recButton_->setCursor(Qt::PointingHandCursor);
    recButton_->setFont(Theme::font(11.5, QFont::Medium));
    recButton_->setStyleSheet(QStringLiteral("QPushButton { background: rgb(217, 51, 77); color: white; border: none; "
                                             "border-radius: 13px; padding: 0 8px; }"));
    recButton_->setToolTip(QStringLiteral("Velto is recording the Browser pane. Click to stop."));
    recButton_->hide();
    connect(recButton_, &QPushButton::clicked, this, [this] { recButtonClicked(); });
    statusLabel_ = new QLabel(topBar_);
    // It shows the browser page's title, which is the page's own text.
    statusLabel_->setTextFormat(Qt::PlainText);
    statusLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusLabel_->setFont(Theme::font(11.5));
    // The status line runs under the button; the button takes the clicks.
    recButton_->raise();

    sidebarToggle_ = new QToolButton(topBar_);
    sidebarToggle_->setGeometry(218, 12, 28, 28);
    sidebarToggle_->setAutoRaise(true);
    sidebarToggle_->setAccessibleDescription(QStringLiteral("Toggle sidebar"));
    sidebarToggle_->setToolTip(QStringLiteral("Show or hide the sidebar (Ctrl+B)"));
    connect(sidebarToggle_, &QToolButton::clicked, this, [this] { toggleSidebar(); });
}

void AppDelegate::buildContent(QWidget *root)
{
    content_ = new QWidget(root);
    // The sidebar is given a provisional height here; layoutWindow sizes it to the content height.
    sidebar_ = new Sidebar(QRect(0, 0, sidebarWidth, 600), content_);
    QPointer<AppDelegate> self(this);
    // Each sidebar callback holds a guarded pointer and does nothing once the delegate is gone.
    sidebar_->onNewSession = [self] {
        if (self)
            self->sessions_.startNewSession();
    };
    sidebar_->onOpenSession = [self](const SessionRow &row) {
        if (self)
            self->sessions_.openSession(row);
    };
    sidebar_->onPlanClick = [self](QWidget *anchor) {
        if (self)
            self->showLimits(anchor);
    };
    sidebar_->onSkills = [self] {
        if (self)
            self->showGallery();
    };
    sidebar_->onCaseBoard = [self] {
        if (self)
            self->openCaseBoard(0);
    };
    sidebar_->onWallet = [self] {
        if (self)
            self->openWallet();
    };
    sidebar_->onMail = [self] {
        if (self)
            self->openMail();
    };
    sidebar_->onOpenFolder = [self](const QString &folder) {
        if (self)
            self->openFolder(folder);
    };
    sidebar_->onPickFolder = [self] {
        if (self)
            self->openProject();
    };
    sidebar_->onAccountMenu = [self](QAbstractButton *button) {
        if (!self)
            return;
        QMenu *menu = self->accountMenu();
        // The menu deletes itself when closed, so a new one is built on each click. It opens 4 px
        // below the button.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(button->mapToGlobal(QPoint(0, button->height() + 4)));
    };
    contentBox_ = new QWidget(content_);

    // chatProfile is optional; without it the view is given a null profile.
    chat_ = new WebView(chatProfile ? chatProfile() : nullptr, contentBox_);
    // Messages the page posts under "velto" reach chatMessage; see there for the kinds it handles.
    chat_->addMessageHandler(QStringLiteral("velto"), [self](const QJsonValue &body) {
        if (self)
            self->chatMessage(body);
    });
    ChatScripts::installChatScripts(chat_);
    chat_->page()->setBackgroundColor(Qt::transparent);
    // Returning true lets the navigation proceed. Load routes pass even after the delegate is
    // gone; every other route is refused in the chat view.
    chat_->navigationPolicy = [self](const WebView::Navigation &nav) {
        const ChatRoute route = chatRoute(nav.url);
        if (route == ChatRoute::Load)
            return true;
        if (!self)
            return false;
        if (route == ChatRoute::BrowserPane) {
            const QUrl url = nav.url;
            // The pane switch and load are queued for a later turn rather than run inside the
            // navigation decision.
            Dispatch::onMain([self, url] {
                if (!self)
                    return;
                self->showBrowser();
                self->browser_->load(url);
            });
        } else if (route == ChatRoute::Desktop) {
            Desktop::openUrl(nav.url);
        }
        return false;
    };
    // A new-window request acts at once; a refused URL is dropped silently.
    chat_->newWindowRequested = [self](const QUrl &url) {
        if (!self)
            return;
        const ChatRoute route = newWindowRoute(url);
        if (route == ChatRoute::BrowserPane) {
            self->showBrowser();
            self->browser_->load(url);
        } else if (route == ChatRoute::Desktop) {
            Desktop::openUrl(url);
        }
    };
    // A failure counts only for a URL the chat view would load itself, so navigations sent to the
    // pane or desktop never show the "Connection lost" splash.
    connect(chat_->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
            chatLoaded(true);
        else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && chatRoute(info.url()) == ChatRoute::Load)
            chatLoaded(false);
    });

    // The pane starts hidden; showBrowser reveals it. Its first tab opens later, in chatUsable.
    browser_ = new BrowserPane(QRect(0, 0, 800, 600), contentBox_);
    browser_->hide();
    // A title change reaches the status line only while the pane is in view; showChat puts the
    // folder name back.
    browser_->onTitleChange = [self](const QString &title) {
        if (self && self->showingBrowser_)
            self->statusLabel_->setText(title);
    };

    splash_ = new QWidget(contentBox_);
    // The splash has its own web view, sharing the chat's profile when there is one, and shows the
    // orb page.
    splashWeb_ = new WebView(chatProfile ? chatProfile() : nullptr, splash_);
    splashWeb_->addUserScript(ChatScripts::earlyStyle(Theme::chatFontFaceCSS()), WebView::When::DocumentStart,
                              WebView::Frames::MainOnly);
    splashWeb_->page()->setBackgroundColor(Qt::transparent);
    // Messages given before the page was ready are shown once it is.
    connect(splashWeb_, &QWebEngineView::loadFinished, this, [this](bool ok) {
        // After a load, the live theme and the label's latest text are replayed, so a status set
        // while the page loaded is not lost.
        if (!ok)
            return;
        splashWeb_->evaluate(ChatScripts::liveThemeCall(), WebView::World::Page);
        splashWeb_->evaluate(ChatScripts::statusCall(splashLabel_->text()), WebView::World::Page);
    });
    splashWeb_->addUserScript(ChatScripts::stillCall(), WebView::When::DocumentStart, WebView::Frames::MainOnly);
    splashWeb_->load(orbPage());
    // The web views don't follow the desktop's motion setting: the chat page
    // and the splash keep still under a mark the app sets, at the next load
    // and on the pages shown now.
    connect(Appearance::shared(), &Appearance::reduceMotionChanged, this, [this] {
        // Installing the scripts again makes the chat's next load keep still; evaluating on both
        // views affects the pages already shown.
        ChatScripts::installChatScripts(chat_);
        for (WebView *view : {chat_, splashWeb_})
            view->evaluate(ChatScripts::stillCall());
    });
    // The splash orb has no parent and sits off screen; here only its busy state is switched.
    splashOrb_ = new OrbView(QRect(-100, -100, 1, 1));
    splashOrb_->setParent(nullptr);
    splashOrb_->setBusy(true);
    // The label is parentless and hidden. It stores the latest splash text, and its existence
    // tells splashMessage that the window is built.
    splashLabel_ = new QLabel;
    splashLabel_->hide();
}

void AppDelegate::layoutWindow()
{
    // Resizes can come before buildWindow has set window_; nothing is laid out then.
    if (!window_)
        return;
    const int w = window_->width();
    // The menu bar sits above the top bar unless the desktop shows it itself.
    const int menu = menuBar_ && !menuBar_->isNativeMenuBar() ? menuBar_->sizeHint().height() : 0;
    if (menu > 0)
        menuBar_->setGeometry(0, 0, w, menu);
    // For a 1280x840 window with no in-window menu bar, the content starts at y 52 and is 788
    // high. With the sidebar on, the content box runs from x 256 and is 1024 wide.
    const int h = window_->height() - menu;
    topBar_->setGeometry(0, menu, w, barHeight);
    topHair_->setGeometry(0, barHeight - 1, w, 1);
    // Right-side items hang from the width. At 1280: the orb is at 1244, the theme switch at 1166,
    // the record button at 1018 and the status line at 780.
    barOrb_->move(w - 36, 16);
    themeSwitch_->move(w - 114, 9);
    recButton_->move(w - 262, 13);
    statusLabel_->setGeometry(w - 500, 18, 372, 16);
    content_->setGeometry(0, menu + barHeight, w, h - barHeight);
    const int ch = h - barHeight;
    sidebar_->setGeometry(0, 0, sidebarWidth, ch);
    const int x = sidebarOn_ ? sidebarWidth : 0;
    contentBox_->setGeometry(x, 0, w - x, ch);
    const QRect inner(QPoint(0, 0), contentBox_->size());
    // The chat, the pane and the splash share one rectangle and are stacked; only visibility
    // chooses which one shows.
    chat_->setGeometry(inner);
    browser_->setGeometry(inner);
    splash_->setGeometry(inner);
    splashWeb_->setGeometry(QRect(QPoint(0, 0), splash_->size()));
}

void AppDelegate::paintChrome()
{
    if (!window_)
        return;
    const bool dark = Theme::isDark();
    // Records which theme the chrome was last painted in.
    paintedDark_ = dark;
    QPalette pal = window_->palette();
    pal.setColor(QPalette::Window, Theme::bg());
    window_->setPalette(pal);
    window_->setAutoFillBackground(true);

    auto fill = [](QWidget *view, const QColor &color) {
        auto *layer = ViewLayer::of(view);
        layer->background = color;
        layer->apply();
    };
    // The bar's glass: the theme's glass tint laid over the ground.
    const QColor ground = Theme::bg(), glass = Theme::glass();
    // The bar colour is each channel moved from the ground toward the glass by tint. For example,
    // ground red 1.0, glass red 0.0 and glass alpha 0.5 in light mode give tint 0.2, so red
    // becomes 0.8.
    const qreal tint = glass.alphaF() * (dark ? 0.45 : 0.4);
    auto mix = [tint](qreal under, qreal over) { return under + (over - under) * tint; };
    fill(topBar_, QColor::fromRgbF(float(mix(ground.redF(), glass.redF())), float(mix(ground.greenF(), glass.greenF())),
                                   float(mix(ground.blueF(), glass.blueF()))));
    fill(topHair_, Theme::line());
    fill(headerEdge_, Theme::line());

    // The product name in two runs, the ink one and the royal one.
    const QString name = QStringLiteral("Velto");
    brandWord_->setTextFormat(Qt::RichText);
    QFont word = Theme::font(14, QFont::Bold);
    word.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    brandWord_->setFont(word);
    // The first three letters take the ink colour and the rest the royal colour.
    brandWord_->setText(QStringLiteral("<span style=\"color:%1\">%2</span><span style=\"color:%3\">%4</span>")
                            .arg(Theme::css(Theme::ink()), name.left(3), Theme::css(Theme::royal()), name.mid(3)));
    // The visible text is markup, so screen readers are given the plain name.
    brandWord_->setAccessibleName(name);
    brandWord_->setStyleSheet(QStringLiteral("background: transparent;"));

    sidebarToggle_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: %1; }")
                                      .arg(Theme::qss(Theme::ink2())));
    // Without the symbol, a text glyph stands in for the icon.
    if (Symbols::has(QStringLiteral("sidebar.left")))
        sidebarToggle_->setIcon(Symbols::icon(QStringLiteral("sidebar.left"), 14, QFont::Normal, Theme::ink2()));
    else
        sidebarToggle_->setText(QStringLiteral("☰"));
    statusLabel_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::qss(Theme::muted())));

    auto *segment = ViewLayer::of(segment_);
    segment->background = dark ? Theme::hex(0xFFFFFF, 0.06) : Theme::hex(0x0E1220, 0.05);
    segment->borderWidth = 1;
    QColor edge = Theme::glassEdge();
    edge.setAlphaF(0.08f);
    segment->borderColor = dark ? edge : Theme::line();
    segment->cornerRadius = 16;
    segment->apply();
    auto *pill = ViewLayer::of(segmentPill_);
    pill->background = dark ? Theme::hex(0x1B2030) : Theme::surface();
    pill->borderWidth = dark ? 1 : 0;
    pill->borderColor = Theme::line2();
    pill->cornerRadius = 13;
    pill->apply();
    auto *box = ViewLayer::of(contentBox_);
    box->background = Theme::surface();
    // The box's border shows only beside the sidebar; toggleSidebar keeps the same rule.
    box->borderWidth = sidebarOn_ ? 1 : 0;
    box->borderColor = Theme::line();
    box->apply();
    fill(splash_, Theme::surface());
    // Repainting the chrome puts the pill in place without animation.
    paintTabs(false);
}

void AppDelegate::paintTabs(bool animated)
{
    if (!chatTab_)
        return;
    auto paint = [](QPushButton *tab, bool selected, const QString &prefix) {
        // The trim first removes any earlier padding, so repeated calls never pile up spaces in
        // the chat title.
        const QString title = prefix + tab->text().trimmed();
        tab->setText(title);
        tab->setFont(Theme::font(12.5, selected ? QFont::Medium : QFont::Normal));
        tab->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                               .arg(Theme::qss(selected ? Theme::ink() : Theme::ink2())));
        tab->setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    };
    paint(chatTab_, !showingBrowser_, QStringLiteral("     "));
    paint(browserTab_, showingBrowser_, QString());
    if (Symbols::has(QStringLiteral("globe")))
        browserTab_->setIcon(Symbols::icon(QStringLiteral("globe"), 12, QFont::Medium,
                                           showingBrowser_ ? Theme::royal() : Theme::muted()));
    // The pill's target is the selected tab's geometry.
    const QRect target = (showingBrowser_ ? browserTab_ : chatTab_)->geometry();
    // With reduced motion the pill jumps. Otherwise a 320 ms animation, owned by the pill and
    // deleted when stopped, slides it there.
    if (animated && !Theme::reduceMotion()) {
        auto *anim = new QPropertyAnimation(segmentPill_, "geometry", segmentPill_);
        anim->setDuration(320);
        anim->setEndValue(target);
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.22, 1.0), QPointF(0.36, 1.0), QPointF(1, 1));
        anim->setEasingCurve(curve);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        segmentPill_->setGeometry(target);
    }
    // Lowered so the pill stays behind the tab buttons it highlights.
    segmentPill_->lower();
}

void AppDelegate::showChat()
{
    showingBrowser_ = false;
    browser_->hide();
    chat_->show();
    // The chat view's status line shows the working folder's last component, or nothing without a
    // folder.
    statusLabel_->setText(work_ ? lastComponent(*work_) : QString());
    paintTabs(true);
}

void AppDelegate::showBrowser()
{
    showingBrowser_ = true;
    chat_->hide();
    browser_->show();
    BrowserTab *tab = browser_->activeTab();
    // The status line shows the pane's page title only when a tab is active; with no tab it shows
    // "Velto Browser".
    statusLabel_->setText(tab ? browser_->web()->title() : QStringLiteral("Velto Browser"));
    paintTabs(true);
}

// This flips the sidebar, its edge line and the box border together, then lays out again so the
// content box moves to x 0 or 256.
void AppDelegate::toggleSidebar()
{
    sidebarOn_ = !sidebarOn_;
    sidebar_->setVisible(sidebarOn_);
    headerEdge_->setVisible(sidebarOn_);
    auto *box = ViewLayer::of(contentBox_);
    box->borderWidth = sidebarOn_ ? 1 : 0;
    box->apply();
    layoutWindow();
}

void AppDelegate::splashMessage(const QString &text)
{
    // Before the window is built (an early engine start) the text waits for it.
    if (!splashLabel_) {
        earlySplash_ = text;
        return;
    }
    // The label keeps the text so that the splash page's load handler can show it again.
    splashLabel_->setText(text);
    if (splashWeb_)
        splashWeb_->evaluate(ChatScripts::statusCall(text), WebView::World::Page);
}

void AppDelegate::chatLoaded(bool ok)
{
    // On a failed load the splash comes back over the chat with a still orb and a reopen notice.
    if (!ok) {
        splash_->show();
        splash_->raise();
        splashOrb_->setBusy(false);
        splashMessage(QStringLiteral("Connection lost. Reopen Velto."));
        return;
    }
    // A session's page shows its message box only once the engine has
    // answered the page's first requests, which can take seconds on a busy
    // machine: until the page says so (or chatReadyLimit at most), the
    // splash stays over what would be an empty chat area.
    if (awaitingChat_ && chat_->url().path().contains(QLatin1String("/session/"))) {
        // chatLoads_ is a generation count. chatUsable bumps it, so a pending limit timer does
        // nothing if the page reported ready first or a later load started. For example, a load
        // takes 5; a ready message makes it 6; the timer then sees 6 and does nothing.
        QPointer<AppDelegate> self(this);
        const quint64 load = ++chatLoads_;
        Dispatch::after(chatReadyLimit, [self, load] {
            if (self && self->chatLoads_ == load)
                self->chatUsable();
        });
    } else {
        chatUsable();
    }
    // Deep linking is tried only with a working folder, and at most three times.
    if (!work_ || sessions_.deepLinkTries >= 3)
        return;
    const QString path = chat_->url().path();
    // Only the engine's start page, an empty path or "/", leads to a new session; any other page
    // stays.
    if (!path.isEmpty() && path != QLatin1String("/"))
        return;
    sessions_.deepLinkTries += 1;
    // The engine's start page is showing: a new session is made in the
    // folder through the engine's interface and opened at its own page (the
    // engine's folder page would not pick the folder).
    QPointer<AppDelegate> self(this);
    // The new session is started one second later, through a guarded pointer.
    Dispatch::after(1.0, [self] {
        if (self)
            self->sessions_.startNewSession();
    });
}

void AppDelegate::chatUsable()
{
    // The bump cancels any pending limit timer from chatLoaded.
    ++chatLoads_;
    awaitingChat_ = false;
    splash_->hide();
    splashOrb_->setBusy(false);
    // The browser pane's start tab was left out while the window was built,
    // so that the chat came first; with the chat usable, it opens now, ready
    // for the first look at the pane.
    QPointer<BrowserPane> pane(browser_);
    // The first tab opens on a later turn of the main loop, and not at all if the pane is gone.
    Dispatch::onMain([pane] {
        if (pane)
            pane->openFirstTab();
    });
}

void AppDelegate::chatMessage(const QJsonValue &body)
{
    // Three kinds of object are handled: ready, home and working. Anything else is ignored.
    if (!body.isObject())
        return;
    const QJsonObject o = body.toObject();
    if (o.value(QStringLiteral("ready")).toBool(false)) {
        // std::exchange sets the flag and returns its old value, so only the first ready message
        // is logged.
        if (!std::exchange(chatReadyLogged_, true))
            qInfo().noquote() << QStringLiteral("The chat is ready, ") + sinceLaunch() + QLatin1Char('.');
        if (awaitingChat_)
            chatUsable();
        return;
    }
    if (o.value(QStringLiteral("home")).toBool(false)) {
        sessions_.startNewSession();
        return;
    }
    const QJsonValue working = o.value(QStringLiteral("working"));
    // A message whose working field is missing or not a bool changes nothing.
    if (!working.isBool())
        return;
    const bool w = working.toBool();
    // Every busy indicator follows the same flag: the bar orb, the chat mark and the dock mascot.
    barOrb_->setBusy(w);
    chatMark_->setBusy(w);
    DockMascot::setBusy(w);
    if (w) {
        statusLabel_->setText(QStringLiteral("thinking…"));
        return;
    }
    // When work stops, the folder name returns only in the chat view, where the status line is not
    // showing a page title. The sessions list is then refreshed from the engine's port.
    if (!showingBrowser_)
        statusLabel_->setText(lastComponent(currentDir()));
    sidebar_->refreshSessions(engine_.port(), nullptr);
}
