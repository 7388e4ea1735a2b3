/*
 * Builds and keeps up the left column: a fixed button at the top, an account box pinned to the
 * bottom, and between them a scroll area whose document holds a vertical layout of headers, link
 * rows, folder rows and session rows. HoverRow owns a custom-painted RowButton and resets its
 * tint, title colour and font in paint() from its selected and hover flags. The constructor runs
 * build, paintChrome and sizePlanChip in that order. rebuild recreates the list but leaves session
 * rows to syncSessions, which reuses them by session id through sessionRows_ and redoes the layout
 * only from the first place it differs. fitDocument then sizes the document and restores the
 * scroll offset, and each click handler calls its callback only when it is set.
 */
#include "app/Sidebar.h"
#include "ui/PanelKit.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ViewLayer.h"

#include <QEnterEvent>
#include <QDir>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QKeySequence>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Width of every row, header and note in the list; with the list layout's margins of 10 on each
// side, 236 + 20 = 256.
constexpr int kRowWidth = 236;
// Height of the account box; its lowest children (avatar and firm label) end at y 129, 9 above the
// box's bottom.
constexpr int kBoxHeight = 138;

// A borderless button that draws only its icon and title.
QPushButton *plainButton(QWidget *parent)
{
    // The style sheet removes the native frame and padding so the icon and text sit flush with the
    // geometry callers give; NoFocus keeps a click from pulling keyboard focus into the sidebar.
    auto *b = new QPushButton(parent);
    b->setFlat(true);
    b->setCursor(Qt::ArrowCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;padding:0;margin:0}"));
    return b;
}

// A one-line label cut at the tail when too long (the kit's subtitle label),
// in the given font.
QLabel *tailLabel(const QString &text, const QFont &font, QWidget *parent)
{
    // The kit's label is reparented to parent, which then owns it, and takes the given font in
    // place of the kit's own.
    QLabel *l = PanelKit::subtitle(text);
    l->setParent(parent);
    l->setFont(font);
    return l;
}

// The row's button: the icon and "  " + title, left-aligned, the title cut at
// its tail; the colours and font come from the row's state.
class RowButton : public QAbstractButton {
public:
    // The accessible name is the bare title, not the drawn text with its two leading spaces.
    RowButton(const QString &title, const QString &symbol, QWidget *parent)
        : QAbstractButton(parent), symbol_(symbol)
    {
        setText(title);
        setAccessibleName(title);
        setFocusPolicy(Qt::NoFocus);
    }
    // Public so that HoverRow::paint can set them before update(); paintEvent only reads them.
    QColor tint, titleColor;
    QFont titleFont;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Pixel side of a 13-point symbol: the icon is centred vertically with it and the title
        // starts after it.
        const int side = Symbols::side(13);
        // Drawn again only when the colour or the screen changes.
        if (iconTint_ != tint || icon_.devicePixelRatio() != devicePixelRatioF()) {
            icon_ = Symbols::image(symbol_, 13, QFont::Normal, tint, devicePixelRatioF());
            iconTint_ = tint;
        }
        // Starts 6 in; when the symbol gives a null pixmap the title begins at 6 with no gap for
        // an icon.
        int x = 6;
        if (!icon_.isNull()) {
            p.drawPixmap(QPoint(x, (height() - side) / 2), icon_);
            x += side;
        }
        p.setFont(titleFont);
        p.setPen(titleColor);
        // Width is clamped at 0 so a very narrow button never gets a negative rect. For the
        // 228-wide button and a side of, say, 16, x = 22 and the title gets 228 − 22 − 4 = 202 px,
        // eliding counting the two spaces.
        const QRect r(x, 0, std::max(0, width() - x - 4), height());
        const QString shown = QFontMetrics(titleFont).elidedText(QStringLiteral("  ") + text(), Qt::ElideRight, r.width());
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

private:
    QString symbol_;
    QPixmap icon_;
    QColor iconTint_;
};

} // namespace

// --- HoverRow ---------------------------------------------------------------------

HoverRow::HoverRow(const QString &title, const QString &symbol, int tag, bool selected,
                   std::function<void(int)> action, QWidget *parent)
    : QWidget(parent), label_(title), tag_(tag), selected_(selected)
{
    // Each row is 236 × 34; the layer's corner radius rounds the highlight, which reaches 4 px
    // past the button on either side.
    setFixedSize(kRowWidth, 34);
    ViewLayer::of(this)->cornerRadius = 10;
    button_ = new RowButton(title, symbol, this);
    button_->setGeometry(4, 0, kRowWidth - 8, 34);
    // The lambda reads tag_ at click time, not the constructor's tag, so setTag on a kept row
    // points later clicks at the session's new index.
    connect(button_, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
        if (action)
            action(tag_);
    });
    // Sets the button's colours and font before its first paint; without it RowButton would paint
    // with unset colours and the default font.
    paint();
}

void HoverRow::setSelected(bool selected)
{
    // Unlike setTitle there is no early return: syncSessions relies on this to repaint kept rows
    // after a theme change.
    selected_ = selected;
    paint();
}

void HoverRow::setTitle(const QString &title)
{
    // Skipping an unchanged title avoids a needless setText and its repaint on every refresh of a
    // kept row.
    if (title == label_)
        return;
    label_ = title;
    button_->setText(title);
    button_->setAccessibleName(title);
}

void HoverRow::paint()
{
    ViewLayer *l = ViewLayer::of(this);
    // Selection outranks hover, so a selected row under the mouse keeps its selected background; a
    // row that is neither has no brush and shows what lies behind.
    l->background = selected_ ? QBrush(Theme::selected()) : hovering_ ? QBrush(Theme::hover()) : QBrush(Qt::NoBrush);
    l->apply();
    // The cast holds because the constructor is the only place button_ is assigned, and it assigns
    // a RowButton.
    auto *b = static_cast<RowButton *>(button_);
    b->tint = selected_ ? Theme::royal() : hovering_ ? Theme::ink() : Theme::muted();
    b->titleColor = (selected_ || hovering_) ? Theme::ink() : Theme::ink2();
    b->titleFont = Theme::font(12.5, selected_ ? QFont::Medium : QFont::Normal);
    b->update();
}

void HoverRow::enterEvent(QEnterEvent *event)
{
    // The flag changes before paint() so the new state is drawn, then the base class handles the
    // event.
    hovering_ = true;
    paint();
    QWidget::enterEvent(event);
}

void HoverRow::leaveEvent(QEvent *event)
{
    hovering_ = false;
    paint();
    QWidget::leaveEvent(event);
}

// --- Sidebar: the fixed parts -------------------------------------------------------

Sidebar::Sidebar(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    // The geometry comes first because build reads width() to size the account box and its
    // children.
    setGeometry(frame);
    setAutoFillBackground(false);
    // Order matters: build makes the widgets, paintChrome colours them, and sizePlanChip fits the
    // chip to its label, which is empty at first, so the chip stays hidden.
    build();
    paintChrome();
    sizePlanChip();
}

void Sidebar::build()
{
    const int W = width();

    edge_ = new QWidget(this);

    newBtn_ = new QPushButton(QStringLiteral("New session"), this);
    newBtn_->setFont(Theme::font(13, QFont::Medium));
    newBtn_->setToolTip(QStringLiteral("New session (%1)")
                            .arg(QKeySequence(QKeySequence::New).toString(QKeySequence::NativeText)));
    newBtn_->setAccessibleName(QStringLiteral("New session"));
    newBtn_->setCursor(Qt::ArrowCursor);
    connect(newBtn_, &QPushButton::clicked, this, &Sidebar::newSession);
    // A session starts in a folder: none before there is one.
    newBtn_->setEnabled(false);

    accountBox_ = new QWidget(this);
    // Resized before its children are made, since B is read from it: with the 256-wide sidebar, B
    // = 236.
    accountBox_->resize(W - 20, kBoxHeight);
    const int B = accountBox_->width();

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Not resizable: fitDocument sets the document's size itself so a short list keeps its full
    // visible height.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;border:none}"));
    // Made without a parent; setWidget below reparents it into the scroll area's viewport, which
    // then owns it.
    listDoc_ = new QWidget;
    listDoc_->setAutoFillBackground(false);
    stack_ = new QVBoxLayout(listDoc_);
    stack_->setSpacing(2);
    stack_->setContentsMargins(10, 6, 10, 6);
    stack_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // No constraint, so the layout never resizes listDoc_ on its own and fitDocument's size
    // stands.
    stack_->setSizeConstraint(QLayout::SetNoConstraint);
    scroll_->setWidget(listDoc_);
    listDoc_->setAutoFillBackground(false); // the scroll view turned it on

    // Inside the account box, top to bottom in the order the design adds them;
    // the plan button lies under the chip, the rest above it. The chip and the
    // usage bar let clicks through to the plan button beneath.
    planChip_ = new QWidget(accountBox_);
    // Width 60 is only a start; sizePlanChip sets the width from the label text.
    planChip_->setGeometry(12, 12, 60, 18);
    planChip_->setAttribute(Qt::WA_TransparentForMouseEvents);
    ViewLayer::of(planChip_)->cornerRadius = 9;
    // Until the account is known the box shows nothing that stands in for it.
    planChip_->hide();
    planLabel_ = new QLabel(planChip_);
    planLabel_->setTextFormat(Qt::PlainText);
    planLabel_->setFont(Theme::font(9.5, QFont::Bold));
    planLabel_->setGeometry(8, 2, 200, 14);

    planButton_ = plainButton(accountBox_);
    // Covers the box's top 52 px (y 6 to 58), where the chip, the usage bar and part of the usage
    // text lie, so clicks on any of them reach this button.
    planButton_->setGeometry(6, 6, B - 12, 52);
    planButton_->setToolTip(QStringLiteral("Plan usage limits"));
    planButton_->setAccessibleName(QStringLiteral("Plan usage limits"));
    planButton_->stackUnder(planChip_);
    // The plan button itself is passed so the callback can anchor a popover to it.
    connect(planButton_, &QPushButton::clicked, this, [this] { planClicked(planButton_); });

    usageTrack_ = new QWidget(accountBox_);
    usageTrack_->setGeometry(12, 39, B - 24, 5);
    usageTrack_->setAttribute(Qt::WA_TransparentForMouseEvents);
    usageTrack_->hide();
    ViewLayer::of(usageTrack_)->cornerRadius = 3;
    // The fill starts 0 wide; paintUsage sets its width from usagePct_.
    usageFill_ = new QWidget(usageTrack_);
    usageFill_->setGeometry(0, 0, 0, 5);
    ViewLayer::of(usageFill_)->cornerRadius = 3;

    usageText_ = new QLabel(accountBox_);
    usageText_->setTextFormat(Qt::PlainText);
    usageText_->setFont(Theme::font(10.5));
    usageText_->setGeometry(12, 48, B - 24, 14);
    // Also lets clicks through where it overlaps the plan button.
    usageText_->setAttribute(Qt::WA_TransparentForMouseEvents);

    walletBtn_ = plainButton(accountBox_);
    walletBtn_->setGeometry(8, 66, B - 16, 20);
    walletBtn_->setToolTip(QStringLiteral("Hallix wallet: recharge, pay as you go"));
    walletBtn_->setAccessibleName(QStringLiteral("Wallet"));
    walletBtn_->hide();
    connect(walletBtn_, &QPushButton::clicked, this, &Sidebar::walletClicked);

    separator_ = new QWidget(accountBox_);
    // paintChrome finds the separator again by this object name.
    separator_->setObjectName(QStringLiteral("sep"));
    separator_->setGeometry(12, 91, B - 24, 1);

    avatar_ = new QPushButton(accountBox_);
    avatar_->setGeometry(10, 99, 30, 30);
    avatar_->setAccessibleName(QStringLiteral("Account"));
    avatar_->setCursor(Qt::ArrowCursor);
    avatar_->setFocusPolicy(Qt::NoFocus);
    avatar_->hide();
    // The avatar and the chevron both call accountClicked, each passing itself so the menu can
    // anchor to whichever was clicked.
    connect(avatar_, &QPushButton::clicked, this, [this] { accountClicked(avatar_); });

    nameLabel_ = tailLabel(QString(), Theme::font(12, QFont::Medium), accountBox_);
    nameLabel_->setGeometry(48, 99, B - 76, 16);
    firmLabel_ = tailLabel(QString(), Theme::font(10.5), accountBox_);
    firmLabel_->setGeometry(48, 115, B - 76, 14);

    chev_ = plainButton(accountBox_);
    // Kept 28 from the box's right edge; layoutAccountBox moves it when the width changes.
    chev_->setGeometry(B - 28, 105, 18, 18);
    chev_->setAccessibleName(QStringLiteral("Account"));
    chev_->hide();
    connect(chev_, &QPushButton::clicked, this, [this] { accountClicked(chev_); });

    // The box's layer calls this hook, and layoutAccountBox re-derives every width-dependent child
    // from the box's current width.
    ViewLayer::of(accountBox_)->layout = [this](QWidget *) { layoutAccountBox(); };

    // The sidebar's own parts were made bottom to top: edge, button, box, list.
    layoutParts();
}

void Sidebar::layoutParts()
{
    const int W = width(), H = height();
    // A 1-px line down the full height at the sidebar's right edge.
    edge_->setGeometry(W - 1, 0, 1, H);
    newBtn_->setGeometry(10, 10, W - 20, 32);
    // Pinned 10 above the bottom: for a height of 600 the box starts at y 452.
    accountBox_->setGeometry(10, H - 10 - kBoxHeight, W - 20, kBoxHeight);
    // From under the button (8 below it) to above the box (16 above it).
    scroll_->setGeometry(0, 50, W, std::max(0, H - 204));
}

void Sidebar::layoutAccountBox()
{
    // Only children whose geometry depends on B move here; paintUsage resizes the fill because its
    // width is a fraction of the track's.
    const int B = accountBox_->width();
    planButton_->setGeometry(6, 6, B - 12, 52);
    usageTrack_->setGeometry(12, 39, B - 24, 5);
    usageText_->setGeometry(12, 48, B - 24, 14);
    walletBtn_->setGeometry(8, 66, B - 16, 20);
    separator_->setGeometry(12, 91, B - 24, 1);
    chev_->setGeometry(B - 28, 105, 18, 18);
    paintUsage();
}

void Sidebar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // After the base class, the fixed parts follow the new width and height.
    layoutParts();
}

void Sidebar::repaint()
{
    // Chrome first, then the list: rebuild makes headers and links anew in the current theme, and
    // syncSessions(true) repaints the session rows it keeps.
    paintChrome();
    rebuild();
}

void Sidebar::paintChrome()
{
    ViewLayer *edge = ViewLayer::of(edge_);
    edge->background = Theme::line();
    edge->apply();

    Theme::primaryButton(newBtn_);
    // The pencil icon is drawn white to sit on the primary button's fill.
    newBtn_->setIcon(Symbols::icon(QStringLiteral("square.and.pencil"), 12.5, QFont::DemiBold, Theme::hex(0xFFFFFF)));
    newBtn_->setIconSize(QSize(Symbols::side(12.5), Symbols::side(12.5)));

    // A thin scroller over the list, shown only when the list is longer.
    scroll_->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical{background:transparent;width:7px;margin:2px 1px 2px 0}"
                       "QScrollBar::handle:vertical{background:%1;border-radius:3px;min-height:24px}"
                       "QScrollBar::add-line,QScrollBar::sub-line{height:0;border:none;background:none}"
                       "QScrollBar::add-page,QScrollBar::sub-page{background:none}")
            .arg(Theme::qss(Theme::line2())));

    ViewLayer *box = ViewLayer::of(accountBox_);
    box->background = Theme::glass();
    box->borderColor = Theme::glassEdge();
    box->borderWidth = 1;
    box->cornerRadius = 14;
    box->apply();
    // Dark themes drop the shadow; Qt deletes a widget's previous graphics effect when it is
    // replaced, so none lingers.
    if (Theme::isDark()) {
        accountBox_->setGraphicsEffect(nullptr);
    } else {
        // An existing shadow is reused so repeated theme changes do not keep making new effects.
        auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(accountBox_->graphicsEffect());
        if (!shadow) {
            shadow = new QGraphicsDropShadowEffect;
            accountBox_->setGraphicsEffect(shadow);
        }
        shadow->setColor(Theme::hex(0x0E1220, 0.06));
        // A layer shadow of radius 10 spans about twice that as a Qt blur.
        shadow->setBlurRadius(20);
        shadow->setOffset(0, 3);
    }

    // Looked up by object name among the box's direct children only.
    if (QWidget *sep = accountBox_->findChild<QWidget *>(QStringLiteral("sep"), Qt::FindDirectChildrenOnly)) {
        ViewLayer::of(sep)->background = Theme::line();
        ViewLayer::of(sep)->apply();
    }
    ViewLayer::of(planChip_)->background = Theme::selected();
    ViewLayer::of(planChip_)->apply();
    PanelKit::setTextColor(planLabel_, Theme::royal());
    ViewLayer::of(usageTrack_)->background = Theme::line2();
    ViewLayer::of(usageTrack_)->apply();
    PanelKit::setTextColor(usageText_, Theme::muted());
    paintUsage();
    paintWallet();

    // The avatar shows the initial and stays hidden while the initial is empty.
    avatar_->setText(PanelKit::asWritten(initial_));
    avatar_->setHidden(initial_.isEmpty());
    avatar_->setFont(Theme::font(13, QFont::Bold));
    avatar_->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:15px;padding:0;background:%1;color:%2}")
                               .arg(Theme::qss(Theme::selected()), Theme::qss(Theme::royal())));
    PanelKit::setTextColor(nameLabel_, Theme::ink());
    PanelKit::setTextColor(firmLabel_, Theme::muted());
    chev_->setIcon(Symbols::icon(QStringLiteral("chevron.up.chevron.down"), 11, QFont::Normal, Theme::muted()));
    chev_->setIconSize(QSize(14, 14));
}

void Sidebar::sizePlanChip()
{
    planLabel_->adjustSize();
    // The label's width plus 8 of padding on each side, capped at the box width minus 24: a 44-px
    // label gives a 60-px chip, and a 236 box caps it at 212.
    const int chipWidth = std::min(planLabel_->width() + 16, accountBox_->width() - 24);
    planChip_->setGeometry(planChip_->x(), planChip_->y(), chipWidth, 18);
    // The chip shows only when the label has text.
    planChip_->setVisible(!planLabel_->text().isEmpty());
    const int h = planLabel_->height();
    // The label is centred vertically in the 18-px chip: a 14-px label sits at y 2.
    planLabel_->setGeometry(8, (18 - h) / 2, chipWidth - 16, h);
}

QPair<QColor, QColor> Sidebar::usageColors() const
{
    // Above 0.9 both ends are the stamp colour, above 0.7 both are amber, otherwise a light blue
    // to royal gradient; exactly 0.9 gives amber and exactly 0.7 gives the gradient.
    if (usagePct_ > 0.9)
        return {Theme::stamp(), Theme::stamp()};
    if (usagePct_ > 0.7)
        return {Theme::amber(), Theme::amber()};
    return {Theme::hex(0x7C9BFF), Theme::royal()};
}

void Sidebar::paintUsage()
{
    // Fill width is the track width times the fraction, rounded: a 212-px track at 0.5 gives 106.
    usageFill_->setGeometry(0, 0, int(std::lround(usageTrack_->width() * usagePct_)), 5);
    const auto [from, to] = usageColors();
    // In ObjectBoundingMode the 0-to-1 span covers the fill's own width, so the whole gradient
    // shows however short the fill is.
    QLinearGradient gradient(0, 0.5, 1, 0.5);
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    ViewLayer::of(usageFill_)->background = QBrush(gradient);
    ViewLayer::of(usageFill_)->apply();
}

void Sidebar::paintWallet()
{
    // Icon, text, font and colour are all reset here so a theme change or a new wallet title
    // restyles the line at once.
    walletBtn_->setIcon(Symbols::icon(QStringLiteral("indianrupeesign.circle"), 11, QFont::DemiBold, Theme::royal()));
    walletBtn_->setIconSize(QSize(Symbols::side(11), Symbols::side(11)));
    walletBtn_->setText(PanelKit::asWritten(walletTitle_));
    walletBtn_->setFont(Theme::font(11, QFont::Medium));
    walletBtn_->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;padding:0;margin:0;"
                                             "text-align:left;color:%1}")
                                  .arg(Theme::qss(Theme::royal())));
}

// --- the list ---------------------------------------------------------------------------

QWidget *Sidebar::header(const QString &title, std::function<void()> add)
{
    // Made without a parent; adding it to the list layout gives it one.
    auto *box = new QWidget;
    box->setFixedSize(kRowWidth, 28);
    QFont f = Theme::font(10, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    auto *label = new QLabel(title.toUpper(), box);
    label->setTextFormat(Qt::PlainText);
    label->setFont(f);
    label->setGeometry(8, 10, 180, 14);
    PanelKit::setTextColor(label, Theme::muted());
    // The plus button exists only when an add action is given; at x 210 and 18 wide it ends at
    // 228, inside the 236 row.
    if (add) {
        QPushButton *plus = plainButton(box);
        plus->setGeometry(210, 7, 18, 18);
        plus->setIcon(Symbols::icon(QStringLiteral("plus"), 11, QFont::Normal, Theme::muted()));
        plus->setIconSize(QSize(14, 14));
        // The accessible name reads, for the Folders header, "Add folders".
        plus->setAccessibleName(QStringLiteral("Add ") + title.toLower());
        connect(plus, &QPushButton::clicked, this, std::move(add));
    }
    return box;
}

QWidget *Sidebar::emptyNote()
{
    auto *box = new QWidget;
    box->setFixedSize(kRowWidth, 44);
    auto *label = new QLabel(QStringLiteral("No sessions yet. Start one above \u2014 you can run several at the "
                                            "same time, one per client."),
                             box);
    // syncSessions recognises the note by this child's object name.
    label->setObjectName(QStringLiteral("note"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Theme::font(11));
    label->setGeometry(8, 0, 220, 44);
    PanelKit::setTextColor(label, Theme::muted());
    return box;
}

QList<QWidget *> Sidebar::listViews() const
{
    QList<QWidget *> out;
    // Layout items that hold no widget, such as spacers, are skipped.
    for (int i = 0; i < stack_->count(); ++i)
        if (QWidget *w = stack_->itemAt(i)->widget())
            out.append(w);
    return out;
}

QList<HoverRow *> Sidebar::rows() const
{
    QList<HoverRow *> out;
    for (QWidget *w : listViews())
        if (auto *row = qobject_cast<HoverRow *>(w))
            out.append(row);
    return out;
}

void Sidebar::rebuild()
{
    // The scroll offset is saved before the views go, and fitDocument restores it clamped to the
    // new length.
    const int offset = std::max(0, scroll_->verticalScrollBar()->value());

    // The old views may be the sender of the click that led here: they go
    // later, not now. The session rows stay for syncSessions to keep.
    while (QLayoutItem *item = stack_->takeAt(0)) {
        QWidget *w = item->widget();
        delete item;
        if (!w)
            continue;
        // A session row stays only when sessionRows_ still maps its id to this very row; any other
        // row is dropped.
        if (auto *row = qobject_cast<HoverRow *>(w); row && sessionRows_.value(row->property("session").toString()) == row)
            continue;
        w->hide();
        w->deleteLater();
    }

    // Shown at once, so that the layout counts them now.
    const auto add = [this](QWidget *w) {
        stack_->addWidget(w, 0, Qt::AlignLeft);
        w->show();
    };
    const auto row = [this](const QString &title, const QString &symbol, int tag, bool selected,
                            void (Sidebar::*action)(int)) {
        // The member function pointer runs with the row's tag at click time, so folder rows get
        // their index into folders_.
        return new HoverRow(title, symbol, tag, selected, [this, action](int t) { (this->*action)(t); });
    };
    const auto link = [this](const QString &title, const QString &symbol, int tag, void (Sidebar::*action)()) {
        // Link rows ignore the tag; the tag values only tell them apart.
        return new HoverRow(title, symbol, tag, false, [this, action](int) { (this->*action)(); });
    };

    add(header(QStringLiteral("Work")));
    add(link(QStringLiteral("Skills \u2014 start a job"), QStringLiteral("square.grid.2x2"), 0, &Sidebar::skillsClicked));
    add(link(QStringLiteral("Case Board"), QStringLiteral("point.3.connected.trianglepath.dotted"), 1,
             &Sidebar::caseBoardClicked));
    // The Wallet link appears only when an account reply is held and its "wallet" member is an
    // object.
    if (account_ && account_->value(QStringLiteral("wallet")).isObject())
        add(link(QStringLiteral("Wallet"), QStringLiteral("indianrupeesign.circle"), 2, &Sidebar::walletClicked));
    add(link(QStringLiteral("Mail"), QStringLiteral("envelope"), 3, &Sidebar::mailClicked));

    add(header(QStringLiteral("Folders"), [this] { pickFolder(); }));
    for (int i = 0; i < folders_.size(); ++i) {
        const QString &folder = folders_.at(i);
        QString name = QDir(folder).dirName();
        // dirName is empty for a root path such as "/", so the full path is shown instead.
        if (name.isEmpty())
            name = folder;
        add(row(name, QStringLiteral("folder"), i, folder == currentDir_, &Sidebar::folderClicked));
    }

    // Recorded so syncSessions knows where session rows begin; true repaints the rows it keeps.
    sessionsHeader_ = header(QStringLiteral("Sessions"));
    add(sessionsHeader_);
    syncSessions(true);
    fitDocument(offset);
}

void Sidebar::filterSessions()
{
    // Holds indices into sessions_, not copies, so rows can carry an index that sessionClicked
    // checks again.
    folderSessions_.clear();
    for (qsizetype i = 0; i < sessions_.size(); ++i)
        // The folder's sessions and those of the client folders inside it.
        if (EngineApi::insideFolder(sessions_.at(i).directory, currentDir_))
            folderSessions_ << i;
}

void Sidebar::syncSessions(bool repaint)
{
    // indexOf gives −1 when the header is not in the list, making first 0 and ending the call.
    const int first = stack_->indexOf(sessionsHeader_) + 1;
    if (first <= 0)
        return;

    // What the list should hold after the header: the newest rows, kept by
    // session id where they are already listed.
    QList<QWidget *> wanted;
    QHash<QString, HoverRow *> kept;
    // With 120 sessions in the folder and the limit at 50, 50 rows are listed.
    const qsizetype shown = std::min<qsizetype>(folderSessions_.size(), shownLimit_);
    for (qsizetype n = 0; n < shown; ++n) {
        const int i = int(folderSessions_.at(n));
        const SessionRow &s = sessions_.at(i);
        const QString title = s.title.isEmpty() ? QStringLiteral("Untitled") : s.title;
        const bool selected = s.id == currentSession_;
        if (kept.contains(s.id))
            continue; // an id listed twice shows once
        // take removes the row from sessionRows_, so whatever remains there after the loop is no
        // longer wanted.
        HoverRow *r = sessionRows_.take(s.id);
        if (r) {
            // The session's index may have shifted since the last fetch, and the tag must follow
            // it.
            r->setTag(i);
            r->setTitle(title);
            // The row is repainted on a theme change or when its selection changed; otherwise it
            // is left alone.
            if (repaint || r->selected() != selected)
                r->setSelected(selected);
        } else {
            const QString id = s.id;
            r = new HoverRow(title, QStringLiteral("bubble.left"), i, selected,
                             [this, id](int tag) { sessionClicked(tag, id); });
            // This property is what rebuild checks to keep session rows across a rebuild.
            r->setProperty("session", id);
        }
        kept.insert(s.id, r);
        wanted << r;
    }
    for (HoverRow *gone : std::as_const(sessionRows_)) {
        gone->hide();
        gone->deleteLater();
    }
    sessionRows_ = kept;

    // The tail is "Show older" when more remain, the note when none are
    // listed; it is kept as it is when it already says that.
    QWidget *last = stack_->count() > first ? stack_->itemAt(stack_->count() - 1)->widget() : nullptr;
    const bool wasOlder = last && last->property("older").toBool();
    const bool wasNote = last && last->findChild<QLabel *>(QStringLiteral("note"));
    QWidget *tail = nullptr;
    // Rows left unlisted call for "Show older"; an existing one is kept rather than replaced.
    if (folderSessions_.size() > shown) {
        if (wasOlder) {
            tail = last;
        } else {
            auto *older = new HoverRow(QStringLiteral("Show older"), QStringLiteral("chevron.down"), 0, false,
                                       [this](int) { showOlder(); });
            older->setProperty("older", true);
            tail = older;
        }
    } else if (wanted.isEmpty()) {
        // With no rows at all the tail is the note, reused if already there; with rows and none
        // left over there is no tail.
        tail = wasNote ? last : emptyNote();
    }
    // On a theme change a kept "Show older" row is repainted like the session rows.
    if (tail && tail == last && repaint)
        if (auto *older = qobject_cast<HoverRow *>(tail))
            older->paint();
    if (tail)
        wanted << tail;

    // Only from the first place where the list differs is the layout redone.
    int same = 0;
    while (same < wanted.size() && first + same < stack_->count() &&
           stack_->itemAt(first + same)->widget() == wanted.at(same))
        ++same;
    QSet<QWidget *> stays(wanted.cbegin(), wanted.cend());
    // Everything after the matching prefix is taken out; in the example C is deleted while "older"
    // is kept, being wanted, and is added again after D.
    while (stack_->count() > first + same) {
        QLayoutItem *item = stack_->takeAt(first + same);
        QWidget *w = item->widget();
        delete item;
        if (w && !stays.contains(w)) {
            w->hide();
            w->deleteLater();
        }
    }
    // The rest of the wanted views are appended in order and shown so the layout counts them.
    for (int k = same; k < wanted.size(); ++k) {
        stack_->addWidget(wanted.at(k), 0, Qt::AlignLeft);
        wanted.at(k)->show();
    }
}

void Sidebar::fitDocument(int offset)
{
    // The document is as tall as the list, at least the visible height, so a
    // short list sits at the top; the offset comes back, clamped.
    QScrollBar *bar = scroll_->verticalScrollBar();
    // activate makes the layout compute now, so its size hint includes the widgets just added.
    stack_->activate();
    const int fitting = stack_->sizeHint().height();
    const int visible = scroll_->viewport()->height();
    // With a visible height of 396, a 200-px list gives a 396 document and range 0; a 900-px list
    // gives range 504, and a saved offset of 600 becomes 504.
    const int docHeight = std::max(visible, fitting);
    listDoc_->resize(scroll_->viewport()->width(), docHeight);
    const int maxOffset = std::max(0, docHeight - visible);
    bar->setRange(0, maxOffset);
    bar->setValue(std::min(offset, maxOffset));
}

void Sidebar::showOlder()
{
    // Each click raises the limit by one page, so 50 rows become 100.
    shownLimit_ += kSessionPage;
    const int offset = scroll_->verticalScrollBar()->value();
    // Only the session part changes, so no rebuild: kept rows are not repainted, and new rows and
    // the tail are added after the existing ones.
    syncSessions(false);
    fitDocument(offset);
}

// --- clicks ----------------------------------------------------------------------------

void Sidebar::newSession()
{
    if (onNewSession)
        onNewSession();
}

void Sidebar::skillsClicked()
{
    if (onSkills)
        onSkills();
}

void Sidebar::caseBoardClicked()
{
    if (onCaseBoard)
        onCaseBoard();
}

void Sidebar::walletClicked()
{
    if (onWallet)
        onWallet();
}

void Sidebar::mailClicked()
{
    if (onMail)
        onMail();
}

void Sidebar::pickFolder()
{
    if (onPickFolder)
        onPickFolder();
}

void Sidebar::folderClicked(int tag)
{
    // A stale or out-of-range tag, or no callback, does nothing.
    if (tag < 0 || tag >= folders_.size() || !onOpenFolder)
        return;
    const QString folder = folders_.at(tag); // the callback may replace the list
    onOpenFolder(folder);
}

void Sidebar::sessionClicked(int tag, const QString &id)
{
    // A row of an older list names a session no longer at its place.
    if (tag < 0 || tag >= sessions_.size() || sessions_.at(tag).id != id || !onOpenSession)
        return;
    const SessionRow row = sessions_.at(tag); // the callback may replace the list
    onOpenSession(row);
}

void Sidebar::accountClicked(QAbstractButton *sender)
{
    // sender is the avatar or the chevron, whichever was clicked, for the menu to anchor to.
    if (onAccountMenu)
        onAccountMenu(sender);
}

void Sidebar::planClicked(QWidget *sender)
{
    // sender is always planButton_, the only caller.
    if (onPlanClick)
        onPlanClick(sender);
}
