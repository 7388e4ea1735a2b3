// A mark's own surface: what it costs to turn it on.
#include "ui/FrameSurface.h"
#include "support/TestKit.h"

#include <QGuiApplication>
#include <QPainter>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// A view that counts the frames it draws for its surface: those painted at
// the surface's origin, not at the view's place in its window (the backdrop
// pass draws nothing, as the app's marks do).
class CountingView : public QWidget {
public:
    using QWidget::QWidget;
    FrameSurface *surface = nullptr;
    int frames = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (surface && surface->drawingBackdrop())
            return;
        if (surface)
            surface->viewPainted();
        QPainter p(this);
        if (p.deviceTransform().dx() == 0 && p.deviceTransform().dy() == 0)
            ++frames;
        p.fillRect(rect(), Qt::red);
    }
};

// Notes how many frames the view has drawn once the surface's window has
// handled its first exposure.
class AfterExposure : public QObject {
public:
    AfterExposure(QWindow *window, const CountingView *view) : window_(window), view_(view)
    {
        window->installEventFilter(this);
    }
    int frames = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (frames >= 0 || event->type() != QEvent::Expose || !window_->isExposed())
            return false;
        static_cast<QObject *>(window_)->event(event); // handled here, so the count follows at once
        frames = view_->frames;
        return true;
    }

private:
    QWindow *window_;
    const CountingView *view_;
};

} // namespace

TEST(FrameSurface, ASurfaceTurningOnDrawsItsFrameOnce)
{
    QWidget top;
    top.resize(200, 120);
    auto *view = new CountingView(&top);
    view->setGeometry(20, 20, 40, 40);
    auto *surface = new FrameSurface(view);
    view->surface = surface;
    top.show();
    QWindow *own = nullptr;
    for (QWindow *w : QGuiApplication::allWindows())
        if (w != top.windowHandle() && (w->flags() & Qt::WindowTransparentForInput))
            own = w;
    ASSERT_TRUE(own);
    ASSERT_TRUE(TestKit::waitFor([&] { return own->isExposed(); }, 10000));
    // Off (a glow) and on again once everything has settled: the frame drawn
    // as the surface turns on is the one its window shows when exposed, not
    // drawn a second time.
    surface->setInUse(false);
    ASSERT_TRUE(TestKit::waitFor([&] { return !own->isVisible(); }, 10000));
    TestKit::spin(50);
    view->frames = 0;
    AfterExposure after(own, view);
    surface->setInUse(true);
    EXPECT_EQ(view->frames, 1);
    ASSERT_TRUE(TestKit::waitFor([&] { return after.frames >= 0; }, 10000));
    EXPECT_EQ(after.frames, 1) << "the exposed surface shows the frame drawn as it turned on";
    // A new frame is drawn and shown at once.
    const int before = view->frames;
    EXPECT_TRUE(surface->present());
    EXPECT_EQ(view->frames, before + 1);
}
