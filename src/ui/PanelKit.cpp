/*
 * Builds the themed pieces of the app's panels: labels, rounded field boxes that hold inputs and
 * text areas, table cards, bars and hairlines, and it restyles stock dialogs. Most pieces are
 * plain widgets whose look comes from ViewLayer::of(widget), through its background, corner radius
 * and border. Their children are placed by a layout callback stored on that layer, which apply()
 * runs once straight away. Colours come from Theme and are set in all three palette groups, so an
 * inactive or disabled widget keeps them. PanelStatusField colours its text by tone(),
 * PanelRowView draws table rows, and PanelThemeWatch runs its repaint callback only when
 * Theme::isDark() differs from the value it last saw.
 */
#include "ui/PanelKit.h"
#include "ui/Theme.h"
#include "ui/ViewLayer.h"
#include "platform/Appearance.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QProxyStyle>
#include <QStyleOption>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTextEdit>
#include <QWindow>
#include <cmath>
#include <typeinfo>

namespace {

// A label that cuts its text at the tail with an ellipsis when it has no room
// (one line only); its text stays whole.
class KitLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Set after construction by title() and subtitle(); it has no effect while word wrap is on.
    bool elides = false;

    // Reporting zero width lets a layout squeeze the label below its text's width; paintEvent then
    // cuts the text to fit. The height hint is kept as is.
    QSize minimumSizeHint() const override
    {
        QSize s = QLabel::minimumSizeHint();
        if (elides && !wordWrap())
            s.setWidth(0);
        return s;
    }

protected:
    // Only the painted string is cut. text() keeps the full string, and alignment, palette,
    // enabled state and foreground role are passed through as QLabel would use them.
    void paintEvent(QPaintEvent *e) override
    {
        if (!elides || wordWrap()) {
            QLabel::paintEvent(e);
            return;
        }
        QPainter p(this);
        const QRect r = contentsRect();
        // Text wider than the contents rect loses its tail to an ellipsis; text that fits is drawn
        // unchanged.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
        style()->drawItemText(&p, r, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

KitLabel *makeLabel(const QString &text, qreal size, QFont::Weight weight, const QColor &color, qreal kern)
{
    auto *l = new KitLabel;
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    l->setAutoFillBackground(false);
    QFont f = Theme::font(size, weight);
    if (kern != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, kern);
    l->setFont(f);
    PanelKit::setTextColor(l, color);
    l->setText(text);
    return l;
}

// The kit's check-box indicator over the app's style: the desktop style
// draws an unchecked box's edge from the window colour, which all but
// vanishes on the dark theme.
class KitCheckStyle : public QProxyStyle {
public:
    // One lazily made style serves every kit check box. Its parent is the application, so the
    // style is deleted with it. Because it sits in a QPointer, a destroyed style is made again on
    // the next call.
    static KitCheckStyle *shared()
    {
        static QPointer<KitCheckStyle> style;
        if (!style) {
            style = new KitCheckStyle;
            style->setParent(QCoreApplication::instance());
        }
        return style;
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        // Only the check-box indicator is redrawn; every other element goes to the app's own
        // style.
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // A partial check (NoChange) counts as on, and is drawn further down as a dash instead of
        // a tick.
        const bool on = option->state & (State_On | State_NoChange);
        const bool enabled = option->state & State_Enabled;
        // The box is square, sized by the rect's shorter side less one, left-aligned and
        // vertically centred. The 0.5 offsets put its edge lines on pixel centres. For a 16×16
        // rect, side is 15.
        const qreal side = std::min(option->rect.width(), option->rect.height()) - 1;
        const QRectF box(option->rect.x() + 0.5, option->rect.center().y() - side / 2.0 + 0.5, side, side);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A disabled box is drawn at 45% opacity, whether checked or not.
        painter->setOpacity(enabled ? 1.0 : 0.45);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Theme::royal());
            painter->drawRoundedRect(box, 4, 4);
            // The tick is at least 1.5 wide and grows with the box: a side of 15 gives 15/8 =
            // 1.875.
            QPen tick(Theme::hex(0xFFFFFF), std::max(1.5, side / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(tick);
            painter->setBrush(Qt::NoBrush);
            if (option->state & State_NoChange) {
                painter->drawLine(QPointF(box.left() + side * 0.28, box.center().y()),
                                  QPointF(box.right() - side * 0.28, box.center().y()));
            } else {
                // The tick's points are fractions of side, so the tick keeps its shape at any box
                // size.
                const QPointF points[3] = {{box.left() + side * 0.26, box.top() + side * 0.52},
                                           {box.left() + side * 0.43, box.top() + side * 0.70},
                                           {box.left() + side * 0.75, box.top() + side * 0.32}};
                painter->drawPolyline(points, 3);
            }
        } else {
            // An unchecked box is the field colour with a muted 1.2-wide edge, which stays visible
            // on either theme.
            painter->setPen(QPen(Theme::muted(), 1.2));
            painter->setBrush(Theme::field());
            painter->drawRoundedRect(box, 4, 4);
        }
        painter->restore();
    }
};

// The rounded field-coloured box that inputs and text areas sit in.
QWidget *fieldBox(const QRect &frame, QWidget *parent)
{
    // The frame is in the parent's coordinates. The box draws its own 10-radius rounded background
    // and 1-pixel border, and the editors put inside it are made clear.
    auto *box = new QWidget(parent);
    box->setGeometry(frame);
    ViewLayer *l = ViewLayer::of(box);
    l->background = Theme::surface2();
    l->cornerRadius = 10;
    l->borderWidth = 1;
    l->borderColor = Theme::line2();
    return box;
}

// Clear backgrounds and the theme's text and selection colours for an editor
// that sits in a box.
void editorPalette(QWidget *w)
{
    // Base, Window and Button are made transparent so the box's background shows through. Text and
    // selection colours come from the theme, in all three groups.
    QPalette p = w->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Base, Qt::transparent);
        p.setColor(g, QPalette::Window, Qt::transparent);
        p.setColor(g, QPalette::Button, Qt::transparent);
        p.setColor(g, QPalette::Text, Theme::ink());
        p.setColor(g, QPalette::ButtonText, Theme::ink());
        p.setColor(g, QPalette::WindowText, Theme::ink());
        p.setColor(g, QPalette::PlaceholderText, Theme::muted());
        p.setColor(g, QPalette::Highlight, Theme::selected());
        p.setColor(g, QPalette::HighlightedText, Theme::ink());
    }
    w->setPalette(p);
    w->setAutoFillBackground(false);
    // The box supplies the frame, so the macOS focus ring is turned off.
    w->setAttribute(Qt::WA_MacShowFocusRect, false);
}

// The kit's vertical scroll bar: a thin rounded handle in a clear track,
// held clear of the rounded corners of the box or card around it. The
// desktop style would fill its track from the clear colours of the box and
// show a dark bar past the corner.
void thinScrollBar(QScrollBar *bar)
{
    // The handle is the muted colour at 45% alpha, and 70% while pressed. These colours are
    // inserted into the style sheet as %1 and %2.
    QColor handle = Theme::muted();
    handle.setAlphaF(0.45f);
    QColor pressed = Theme::muted();
    pressed.setAlphaF(0.7f);
    // The 8-pixel top and bottom margins keep the handle away from the rounded corners. The arrow
    // buttons are given zero height, so the whole track is for the handle.
    bar->setStyleSheet(QStringLiteral("QScrollBar:vertical{background:transparent;border:none;width:10px;"
                                      "margin:8px 1px 8px 0}"
                                      "QScrollBar::handle:vertical{background:%1;border-radius:3px;"
                                      "min-height:28px;margin:0 2px}"
                                      "QScrollBar::handle:vertical:pressed{background:%2}"
                                      "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical"
                                      "{height:0;border:none;background:transparent}"
                                      "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical"
                                      "{background:transparent}")
                           .arg(Theme::qss(handle), Theme::qss(pressed)));
}

// Moves the scroll area into a fresh field box and hides its frame. Horizontal scrolling is off,
// since the text wraps at the widget's width.
QWidget *textAreaIn(QAbstractScrollArea *area, const QRect &frame, QWidget *parent, const QFont &font)
{
    QWidget *box = fieldBox(frame, parent);
    area->setParent(box);
    area->setFrameShape(QFrame::NoFrame);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    editorPalette(area);
    thinScrollBar(area->verticalScrollBar());
    area->setFont(font);
    // 6 across and 4 down between the box's edge and the text.
    area->setContentsMargins(2, 0, 2, 0);
    // The 1-pixel side inset keeps the area off the box's border; the 4-pixel top and bottom inset
    // supplies the vertical gap.
    ViewLayer::of(box)->layout = [area](QWidget *b) { area->setGeometry(b->rect().adjusted(1, 4, -1, -4)); };
    ViewLayer::of(box)->apply();
    area->show();
    box->show();
    return box;
}

} // namespace

namespace PanelKit {

// Doubles each ampersand so that mnemonic-parsing widgets show it literally: "A & B" becomes "A &&
// B".
QString asWritten(const QString &text)
{
    QString out = text;
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// An empty string stays empty, giving no tooltip. Other text is turned into rich text that wraps
// normally, so characters that look like markup show as written.
QString plainTip(const QString &text)
{
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

// WindowText covers labels and Text covers editors. Setting both in every group keeps the colour
// even when the widget is disabled.
void setTextColor(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::WindowText, c);
        p.setColor(g, QPalette::Text, c);
    }
    w->setPalette(p);
}

// A null window is ignored. Auto-fill makes the window paint the theme palette's Window colour
// behind everything.
void prepare(QWidget *window)
{
    if (!window)
        return;
    window->setPalette(Theme::palette());
    window->setAutoFillBackground(true);
    window->update();
}

// Returns an unparented view at the origin with the theme background. The caller puts it into a
// window, for example through replaceRoot.
QWidget *root(const QSize &size)
{
    auto *v = new QWidget;
    v->setGeometry(QRect(QPoint(0, 0), size));
    ViewLayer *l = ViewLayer::of(v);
    l->background = Theme::bg();
    return v;
}

QLabel *label(const QString &text, qreal size, QFont::Weight weight, const QColor &color, qreal kern)
{
    return makeLabel(text, size, weight, color, kern);
}

// Titles are 20-point bold with slightly tightened letters, and they elide rather than wrap.
QLabel *title(const QString &text)
{
    KitLabel *l = makeLabel(text, 20, QFont::Bold, Theme::ink(), -0.35);
    l->elides = true;
    return l;
}

// A subtitle either wraps or elides, never both.
QLabel *subtitle(const QString &text, bool wrapping)
{
    KitLabel *l = makeLabel(text, 12, QFont::Normal, Theme::muted(), 0);
    l->setWordWrap(wrapping);
    l->elides = !wrapping;
    return l;
}

QLabel *caption(const QString &text)
{
    return makeLabel(text, 11, QFont::Medium, Theme::ink2(), 0);
}

QLabel *section(const QString &text)
{
    // The text is uppercased before it is set, so text() returns the uppercase form.
    return makeLabel(text.toUpper(), 10, QFont::Bold, Theme::muted(), 0.8);
}

// Moves the field into a new field box placed at frame within parent. With no font given, the
// field uses Theme::font(12.5).
QWidget *input(QWidget *field, const QRect &frame, QWidget *parent, std::optional<QFont> font)
{
    QWidget *box = fieldBox(frame, parent);
    field->setParent(box);
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        edit->setFrame(false);
    editorPalette(field);
    if (auto *combo = qobject_cast<QComboBox *>(field)) {
        combo->setFrame(false);
        // The box draws the field; a button drawn in the clear button colour
        // comes out as a black bar, so the pop-up draws no button of its own.
        // A style sheet keeps its own text colour, so the theme's goes in it,
        // and its own selection colours: without them a focused box is
        // marked in a dark bar whatever the theme.
        combo->setStyleSheet(QStringLiteral("QComboBox { background: transparent; border: none; padding-left: 2px; "
                                            "color: %1; selection-background-color: transparent; "
                                            "selection-color: %1; }")
                                 .arg(Theme::ink().name(QColor::HexArgb)));
        // The pop-up list is a window of its own: it gets the theme's opaque
        // colours, not the clear ones the field takes inside its box (clear
        // comes out black in a window).
        QPalette list = Theme::palette();
        const QColor mark = Theme::selected();
        const QColor under = Theme::panel();
        // The selection colour may be translucent. It is combined with the panel colour at its own
        // alpha, so the pop-up's highlight is solid.
        const QColor opaqueMark = Theme::over(under, mark, mark.alphaF());
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            list.setColor(g, QPalette::Base, under);
            list.setColor(g, QPalette::Window, under);
            list.setColor(g, QPalette::Highlight, opaqueMark);
            list.setColor(g, QPalette::HighlightedText, Theme::ink());
        }
        combo->view()->setPalette(list);
    }
    const QFont f = font ? *font : Theme::font(12.5);
    field->setFont(f);
    // The field is one line tall plus 2, rounded up: a font height of 15.2 gives 16 + 2 = 18.
    const int h = int(std::ceil(QFontMetricsF(f).height())) + 2;
    ViewLayer::of(box)->layout = [field, h](QWidget *b) {
        // The field sits 9 pixels in from each side and is centred vertically. If the box is
        // shorter than h, its top is held at 0.
        field->setGeometry(9, std::max(0, (b->height() - h) / 2), b->width() - 18, h);
    };
    ViewLayer::of(box)->apply();
    field->show();
    box->show();
    return box;
}

QWidget *textArea(QPlainTextEdit *text, const QRect &frame, QWidget *parent, const QFont &font)
{
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The 4-pixel document margin is part of the gap between the box's edge and the text.
    text->document()->setDocumentMargin(4);
    return textAreaIn(text, frame, parent, font);
}

QWidget *textArea(QTextEdit *text, const QRect &frame, QWidget *parent, const QFont &font)
{
    // Rich text is refused, so pasted formatting is dropped and the text stays plain.
    text->setAcceptRichText(false);
    text->setLineWrapMode(QTextEdit::WidgetWidth);
    text->document()->setDocumentMargin(4);
    return textAreaIn(text, frame, parent, font);
}

QWidget *listCard(QTableView *table, const QRect &frame, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setGeometry(frame);
    // The table sits in a card with 14-radius corners. Its headers and grid are hidden, and its
    // columns stretch to fill the card's width.
    Theme::card(box, 14);
    table->setParent(box);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->viewport()->setAutoFillBackground(false);
    thinScrollBar(table->verticalScrollBar());
    QPalette p = table->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Base, Qt::transparent);
        p.setColor(g, QPalette::AlternateBase, Qt::transparent);
        p.setColor(g, QPalette::Text, Theme::ink());
        // The selection is the row view's to draw, not the table's.
        p.setColor(g, QPalette::Highlight, Qt::transparent);
        p.setColor(g, QPalette::HighlightedText, Theme::ink());
    }
    table->setPalette(p);
    // The table's own default delegate gives way to the panels' row drawing.
    QAbstractItemDelegate *d = table->itemDelegate();
    // typeid on the dereferenced delegate gives its dynamic type. So the row view replaces only a
    // stock QStyledItemDelegate, and a subclass the caller installed is kept.
    if (d && typeid(*d) == typeid(QStyledItemDelegate))
        table->setItemDelegate(new PanelRowView(table));
    // The 6-pixel top and bottom inset keeps the first and last rows clear of the card's rounded
    // corners.
    ViewLayer::of(box)->layout = [table](QWidget *b) { table->setGeometry(b->rect().adjusted(1, 6, -1, -6)); };
    ViewLayer::of(box)->apply();
    table->show();
    box->show();
    return box;
}

namespace {

// The box's own mark in place of the desktop style's icon: a soft disc with
// "i" (information, royal) or "!" (a warning in amber, a critical one in red).
void markMessageBox(QMessageBox *box)
{
    // A box with no icon is left alone. Question is drawn the same way as Information.
    const QMessageBox::Icon kind = box->icon();
    if (kind == QMessageBox::NoIcon)
        return;
    const bool info = kind == QMessageBox::Information || kind == QMessageBox::Question;
    const QColor ink = kind == QMessageBox::Critical ? Theme::stampInk() : info ? Theme::royal() : Theme::amberInk();
    const char *name = kind == QMessageBox::Critical ? "critical" : info ? "info" : "warning";
    const qreal dpr = box->devicePixelRatioF();
    const int side = 40;
    // The pixmap is made at the box's device pixel ratio, so the 40-point mark stays sharp: at
    // ratio 2 it is 80×80 pixels.
    QPixmap pix(QSize(side, side) * dpr);
    pix.setDevicePixelRatio(dpr);
    pix.fill(Qt::transparent);
    {
        QPainter p(&pix);
        p.setRenderHint(QPainter::Antialiasing);
        QColor disc = ink;
        disc.setAlphaF(0.14f);
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(QRectF(0, 0, side, side));
        p.setPen(ink);
        p.setFont(Theme::font(20, QFont::Bold));
        p.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, info ? QStringLiteral("i") : QStringLiteral("!"));
    }
    // Into the icon's own label, which the box has laid out already: the
    // box's setIconPixmap would lay the box out afresh and drop what was
    // added to its grid since (the exact-data box).
    auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
    // If the icon label is not found, or is not in the box's layout, setIconPixmap is used after
    // all and the label is looked up again.
    if (!label || !box->layout() || box->layout()->indexOf(label) < 0) {
        box->setIconPixmap(pix);
        label = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
    } else {
        label->setPixmap(pix);
    }
    // The label is tagged with the kind it shows, "critical", "info" or "warning", as a string
    // property.
    if (label)
        label->setProperty("veltoMark", QString::fromLatin1(name));
}

} // namespace

// A null dialog is ignored. The dialog gets the theme palette and a 12.5-point font. Labels that
// show a pixmap are skipped, and the label named qt_msgbox_label becomes a 14-point bold headline.
void dressDialog(QDialog *dialog)
{
    if (!dialog)
        return;
    prepare(dialog);
    dialog->setFont(Theme::font(12.5));
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (label->pixmap().isNull() == false)
            continue;
        const bool headline = label->objectName() == QLatin1String("qt_msgbox_label");
        label->setFont(Theme::font(headline ? 14 : 12.5, headline ? QFont::Bold : QFont::Normal));
        setTextColor(label, headline ? Theme::ink() : Theme::ink2());
    }
    QPushButton *preferred = nullptr;
    const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
    // The preferred button is the first default button. If there is none, the first button found
    // is used. It is styled as primary and every other button as secondary.
    for (QPushButton *b : buttons)
        if (b->isDefault() && !preferred)
            preferred = b;
    if (!preferred && !buttons.isEmpty())
        preferred = buttons.first();
    for (QPushButton *b : buttons) {
        b == preferred ? Theme::primaryButton(b) : Theme::secondaryButton(b);
        // Wide enough for the whole title in the face and padding just set:
        // the box laid its buttons out for the desktop's font.
        b->ensurePolished();
        // Ampersands are stripped because they are mnemonic markers, not drawn text. The width is
        // at least 96: text 70 pixels wide gives 70 + 28 + 8 = 106, while text 40 wide still gets
        // 96.
        const int text = b->fontMetrics().horizontalAdvance(b->text().remove(QLatin1Char('&')));
        b->setMinimumSize(std::max(96, text + 2 * 14 + 8), 32);
    }
    if (auto *box = qobject_cast<QMessageBox *>(dialog))
        markMessageBox(box);
    // A plain-text child named "detail", if the dialog has one, gets a bordered field look, a thin
    // scroll bar and a monospace font.
    if (auto *detail = dialog->findChild<QPlainTextEdit *>(QStringLiteral("detail"))) {
        QPalette p = detail->palette();
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            p.setColor(g, QPalette::Base, Theme::field());
            p.setColor(g, QPalette::Text, Theme::ink());
            p.setColor(g, QPalette::Highlight, Theme::selected());
            p.setColor(g, QPalette::HighlightedText, Theme::ink());
        }
        detail->setPalette(p);
        detail->setFrameShape(QFrame::NoFrame);
        detail->setStyleSheet(QStringLiteral("QPlainTextEdit{border:1px solid %1;border-radius:8px;background:%2}")
                                  .arg(Theme::qss(Theme::line2()), Theme::qss(Theme::field())));
        thinScrollBar(detail->verticalScrollBar());
        detail->setFont(Theme::mono(11));
    }
}

void checkBox(QCheckBox *box)
{
    // The shared style is not owned by the box, so many boxes can use it.
    box->setStyle(KitCheckStyle::shared());
}

QWidget *hairline(const QRect &rect)
{
    auto *v = new QWidget;
    v->setGeometry(rect);
    ViewLayer::of(v)->background = Theme::line();
    return v;
}

// Returns a track with a rounded fill child named "fill". The fill takes no mouse input, so clicks
// reach the track.
QWidget *bar(int width, int height, double fraction)
{
    auto *track = new QWidget;
    track->setGeometry(0, 0, width, height);
    ViewLayer *t = ViewLayer::of(track);
    t->background = Theme::bg2();
    t->cornerRadius = 3;

    // NaN is treated as a full bar, and other values are clamped to 0 to 1.
    const double f = std::isnan(fraction) ? 1.0 : std::clamp(fraction, 0.0, 1.0);
    // Above 0.9 the bar ends in the stamp colour, above 0.7 in amber, and otherwise in royal.
    // Above 0.7 it starts in the same colour at 75% alpha: 0.8 gives an amber gradient from 75% to
    // full.
    const QColor end = f > 0.9 ? Theme::stamp() : f > 0.7 ? Theme::amber() : Theme::royal();
    QColor start = QColor::fromRgb(124, 155, 255);
    if (f > 0.7) {
        start = end;
        start.setAlphaF(0.75f);
    }
    auto *fill = new QWidget(track);
    fill->setObjectName(QStringLiteral("fill"));
    // The fill's width is rounded: width 200 at 0.456 gives 91.
    fill->setGeometry(0, 0, int(std::lround(f * width)), height);
    fill->setAttribute(Qt::WA_TransparentForMouseEvents);
    QLinearGradient g(0, 0.5, 1, 0.5);
    // In bounding-box mode the gradient runs across the fill's own width, not the track's.
    g.setCoordinateMode(QGradient::ObjectBoundingMode);
    g.setColorAt(0, start);
    g.setColorAt(1, end);
    ViewLayer *l = ViewLayer::of(fill);
    l->background = QBrush(g);
    l->cornerRadius = 3;
    return track;
}

// Matching is on lowercased substrings, and the groups are checked in order. So "not signed in"
// hits the error group before the success group's "signed in" is tried. Empty or unmatched text is
// muted.
QColor tone(const QString &text)
{
    const QString t = text.toLower();
    if (t.isEmpty())
        return Theme::muted();
    auto any = [&t](std::initializer_list<const char16_t *> words) {
        for (const char16_t *w : words)
            if (t.contains(QStringView(w)))
                return true;
        return false;
    };
    if (any({u"could not", u"not accepted", u"expired", u"failed", u"refused", u"error", u"did not",
             u"not signed in", u"must be", u"lacks"}))
        return Theme::stampInk();
    if (any({u"connected", u"saved", u"removed", u"copied", u"sent", u"opened", u"password is in", u"signed in"}))
        return Theme::sealInk();
    // The ellipsis character alone is enough to count the text as in progress.
    if (any({u"waiting", u"asking", u"checking", u"sending", u"opening", u"requested", u"pending", u"\u2026",
             u"pick ", u"needed", u"give it", u"no password", u"restart", u"quit and"}))
        return Theme::amberInk();
    return Theme::muted();
}

// y is measured up from the parent's bottom: with parentHeight 300, y 20 and h 40, the top is 240.
QRect fromBottom(int parentHeight, int x, int y, int w, int h)
{
    return QRect(x, parentHeight - y - h, w, h);
}

// ew and eh are how far the parent has grown past base. Each anchor's x, y, w and h are shares of
// that growth, cut toward zero by int(). With base width 400 and parent width 500, ew is 100, so
// an anchor with w of 1 widens by 100 and one with x of 0.5 moves 50.
void anchorChildren(QWidget *parent, QSize base, std::vector<Anchor> anchors)
{
    ViewLayer::of(parent)->layout = [base, anchors](QWidget *p) {
        const int ew = p->width() - base.width();
        const int eh = p->height() - base.height();
        for (const Anchor &a : anchors) {
            // Anchors whose view is null are skipped. Widths and heights are held at 0 or above if
            // the parent shrinks below base.
            if (!a.view)
                continue;
            a.view->setGeometry(a.frame.x() + int(a.x * ew), a.frame.y() + int(a.y * eh),
                                std::max(0, a.frame.width() + int(a.w * ew)),
                                std::max(0, a.frame.height() + int(a.h * eh)));
        }
    };
    ViewLayer::of(parent)->apply();
}

void replaceRoot(QWidget *window, QWidget *old, QWidget *root)
{
    // The window must have a layout. A null old is allowed; otherwise the old root is taken out
    // and hidden before it is deleted.
    if (old) {
        window->layout()->removeWidget(old);
        old->hide();
    }
    window->layout()->addWidget(root);
    root->show();
    delete old;
}

// Returns an unparented note. placeListNote later gives it its parent, font, colour and frame.
QLabel *listNote(const QString &text)
{
    auto *note = new QLabel(text);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return note;
}

Anchor placeListNote(QLabel *note, const QRect &listFrame, QWidget *root)
{
    note->setParent(root);
    note->setFont(Theme::font(11.5));
    setTextColor(note, Theme::muted());
    // The note sits 16 pixels inside the list's top-left corner, 32 narrower than the list and 54
    // tall.
    return {note, QRect(listFrame.left() + 16, listFrame.top() + 16, listFrame.width() - 32, 54)};
}

int selectedRow(const QTableView *table)
{
    // Returns the first selected row, or -1 if nothing is selected. The table must have a
    // selection model.
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void selectRow(QTableView *table, int row)
{
    // A negative row, a missing model or a row past the end clears the selection rather than
    // selecting.
    if (row < 0 || !table->model() || row >= table->model()->rowCount())
        table->clearSelection();
    else
        table->selectRow(row);
}

} // namespace PanelKit

PanelStatusField::PanelStatusField(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    // Setting empty text here gives the field its muted colour from the start.
    setStringValue(QString());
}

void PanelStatusField::setStringValue(const QString &text)
{
    QLabel::setText(text);
    // The colour is worked out again from the new text on every set.
    PanelKit::setTextColor(this, PanelKit::tone(QLabel::text()));
}

void PanelRowView::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    // The row is widened to the whole viewport from x 0, but painting is clipped to this cell.
    // Each cell thus paints its own slice of one continuous row line and selection.
    QRect row = option.rect;
    if (view) {
        row.setLeft(0);
        row.setWidth(view->viewport()->width());
    }
    painter->save();
    painter->setClipRect(option.rect);
    painter->setRenderHint(QPainter::Antialiasing);
    drawBackground(painter, row);
    // Views with NoSelection never show the selection shape, even if an item's state says it is
    // selected.
    const bool selectable = !view || view->selectionMode() != QAbstractItemView::NoSelection;
    if (selectable && (option.state & QStyle::State_Selected))
        drawSelection(painter, row);
    painter->restore();

    QStyleOptionViewItem cell(option);
    // Selection and focus are removed from the cell's state so the stock drawing adds no highlight
    // or focus frame of its own.
    cell.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    paintCell(painter, cell, index);
}

QWidget *PanelRowView::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor) {
        // The table hides its own selection colour; an editor shows its text selection.
        QPalette p = editor->palette();
        // The table's Highlight is transparent, so an editor would otherwise show no text
        // selection.
        p.setColor(QPalette::Highlight, Theme::selected());
        p.setColor(QPalette::HighlightedText, Theme::ink());
        editor->setPalette(p);
    }
    return editor;
}

void PanelRowView::paintCell(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
}

void PanelRowView::drawSelection(QPainter *painter, const QRect &row)
{
    QPainterPath path;
    // The selection is inset 6 pixels from each side and 2 from top and bottom, with a 10-radius
    // rounding.
    path.addRoundedRect(QRectF(row).adjusted(6, 2, -6, -2), 10, 10);
    painter->fillPath(path, Theme::selected());
}

void PanelRowView::drawBackground(QPainter *painter, const QRect &row)
{
    // A 1-pixel line along the row's bottom, inset 12 pixels at each end. The width is held at 0
    // or above for narrow rows.
    const int width = std::max(0, row.width() - 24);
    painter->fillRect(QRect(row.x() + 12, row.y() + row.height() - 1, width, 1), Theme::line());
}

// painted_ starts at the current theme, so nothing repaints on construction. A null window means a
// focus change to any window triggers a check.
PanelThemeWatch::PanelThemeWatch(QWidget *window, std::function<void()> repaint)
    : painted_(Theme::isDark()), anyWindow_(window == nullptr), window_(window), repaint_(std::move(repaint))
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow *w) {
            if (!w)
                return;
            // The watched widget's top-level window handle is compared, so focus moving to a child
            // window does not match.
            if (anyWindow_ || (window_ && window_->window()->windowHandle() == w))
                check();
        });
        // The desktop's change may arrive from anywhere; the check runs on the main queue.
        connect(Appearance::shared(), &Appearance::colorSchemeChanged, this, &PanelThemeWatch::check,
                Qt::QueuedConnection);
    }
    // Theme broadcasts connect directly, so check runs right away rather than being queued.
    connect(ThemeBroadcast::shared(), &ThemeBroadcast::veltoThemeDidChange, this, &PanelThemeWatch::check);
}

void PanelThemeWatch::check()
{
    const bool dark = Theme::isDark();
    // Repeated signals for the same theme fall through here, so repaint_ runs once per actual
    // flip.
    if (dark == painted_)
        return;
    painted_ = dark;
    if (repaint_)
        repaint_();
}
