// Window shapes on a private Xvfb: the input region always, the bounding region only while no
// compositing manager runs, switching at once when xcompmgr starts and stops.

#include "EventWait.h"
#include "XvfbServer.h"

#include "platform/x11/X11WindowShapes.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>

#include <gtest/gtest.h>

using namespace brevold;
using namespace brevold::test;

namespace {

class X11WindowShapesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xcompmgr"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool << " is needed";
        ASSERT_TRUE(m_x.start(640, 480)) << m_x.error().toStdString();
        shapes = X11WindowShapes::open(m_x.display().toLocal8Bit().constData());
        ASSERT_TRUE(shapes);
        c = xcb_connect(m_x.display().toLocal8Bit().constData(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        window = xcb_generate_id(c);
        const std::uint32_t values[] = {1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 100,
                          0, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        // A round trip: the window exists before the shapes' own connection speaks of it (the
        // server orders the requests of two connections as they arrive).
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    void TearDown() override {
        if (m_compositor.state() != QProcess::NotRunning) {
            m_compositor.terminate();
            m_compositor.waitForFinished(kStateWaitMs);
        }
        if (c)
            xcb_disconnect(c);
    }

    void startCompositor() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        m_compositor.setProcessEnvironment(env);
        m_compositor.start(QStringLiteral("xcompmgr"), {});
        ASSERT_TRUE(m_compositor.waitForStarted(kStateWaitMs));
    }

    XvfbServer m_x;
    QProcess m_compositor;
    std::unique_ptr<X11WindowShapes> shapes;
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
};

const std::vector<QRect> kBody{QRect(50, 0, 200, 120), QRect(60, 120, 180, 10)};
const std::vector<QRect> kVisible{QRect(49, 0, 202, 121), QRect(59, 121, 182, 10)};

TEST_F(X11WindowShapesTest, BoundingShapeOnlyWithoutCompositorAndSwitchingAtOnce) {
    EXPECT_FALSE(shapes->compositing());
    shapes->setShape(window, kBody, kVisible);
    EXPECT_EQ(shapes->inputRegion(window), kBody);
    EXPECT_EQ(shapes->boundingRegion(window), kVisible) << "without a compositor only the body shows";

    std::vector<bool> heard;
    QObject::connect(shapes.get(), &X11WindowShapes::compositingChanged, [&](bool on) { heard.push_back(on); });
    startCompositor();
    ASSERT_TRUE(waitUntil([&] { return shapes->compositing(); })) << "the compositor's selection was not seen";
    EXPECT_EQ(heard, std::vector<bool>{true});
    EXPECT_EQ(shapes->boundingRegion(window), std::vector<QRect>{QRect(0, 0, 300, 200)})
        << "a compositor blends the transparent rest: the window is whole";
    EXPECT_EQ(shapes->inputRegion(window), kBody) << "clicks beside the body still pass";

    // A new shape while the compositor runs leaves the window whole.
    shapes->setShape(window, {QRect(0, 0, 10, 10)}, {QRect(0, 0, 11, 11)});
    EXPECT_EQ(shapes->boundingRegion(window), std::vector<QRect>{QRect(0, 0, 300, 200)});

    m_compositor.terminate();
    ASSERT_TRUE(m_compositor.waitForFinished(kStateWaitMs));
    ASSERT_TRUE(waitUntil([&] { return !shapes->compositing(); })) << "the compositor's end was not seen";
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    EXPECT_EQ(shapes->boundingRegion(window), std::vector<QRect>{QRect(0, 0, 11, 11)}) << "the last shape comes back";
}

TEST_F(X11WindowShapesTest, EmptyShapeShowsAndTakesNothingAndClearGivesTheWindowBack) {
    shapes->setShape(window, {}, {});
    EXPECT_TRUE(shapes->inputRegion(window).empty());
    EXPECT_TRUE(shapes->boundingRegion(window).empty());
    shapes->clearShape(window);
    EXPECT_EQ(shapes->inputRegion(window), std::vector<QRect>{QRect(0, 0, 300, 200)});
    EXPECT_EQ(shapes->boundingRegion(window), std::vector<QRect>{QRect(0, 0, 300, 200)});
}

// Without a compositor a window keeps no pixels outside its shape: a body that grows shows more
// only with the frame that draws it, and one that shrinks is cut at once. Clicks follow at once.
TEST_F(X11WindowShapesTest, AGrowingBodyShowsMoreOnlyWithItsFrameAndAShrinkingOneIsCutAtOnce) {
    const std::vector<QRect> small{QRect(50, 0, 100, 60)};
    const std::vector<QRect> large{QRect(40, 0, 120, 80)};
    shapes->setShape(window, small, small);
    EXPECT_EQ(shapes->boundingRegion(window), small) << "a first shape shows at once";
    shapes->setShape(window, large, large);
    EXPECT_EQ(shapes->inputRegion(window), large);
    EXPECT_EQ(shapes->boundingRegion(window), small) << "the larger body is not drawn yet";
    shapes->frameStarting(window);
    EXPECT_EQ(shapes->boundingRegion(window), large);
    shapes->setShape(window, small, small);
    EXPECT_EQ(shapes->boundingRegion(window), small) << "a smaller body is cut before its frame";
    shapes->frameStarting(window);
    // Moved: only where the drawn body and the new one overlap, until the new one is drawn.
    const std::vector<QRect> moved{QRect(100, 0, 100, 60)};
    shapes->setShape(window, moved, moved);
    EXPECT_EQ(shapes->boundingRegion(window), std::vector<QRect>{QRect(100, 0, 50, 60)});
    shapes->frameStarting(window);
    EXPECT_EQ(shapes->boundingRegion(window), moved);
}

// On the connection the window draws through, the grown shape is not sent alone: it goes out
// with the frame's own requests, right before them.
TEST_F(X11WindowShapesTest, OnTheDrawingConnectionTheGrownShapeGoesOutWithTheFrame) {
    auto drawing = X11WindowShapes::open(m_x.display().toLocal8Bit().constData(), c);
    ASSERT_TRUE(drawing);
    const auto sync = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
    const std::vector<QRect> small{QRect(50, 0, 100, 60)};
    const std::vector<QRect> large{QRect(40, 0, 120, 80)};
    drawing->setShape(window, small, small);
    sync();
    EXPECT_EQ(drawing->boundingRegion(window), small);
    drawing->setShape(window, large, large);
    sync();
    EXPECT_EQ(drawing->boundingRegion(window), small);
    drawing->frameStarting(window);
    EXPECT_EQ(drawing->boundingRegion(window), small) << "the shape went out before the frame";
    // The test's connection is the drawing one: its next requests (the frame, here a round trip)
    // carry the shape along.
    sync();
    EXPECT_EQ(drawing->boundingRegion(window), large);
}

// A window kept mapped while it is closed is hidden by its shape: it shows nothing and takes no
// clicks, with a compositor too (which would otherwise show it whole, its shadow with it). Shown
// again it takes clicks at once and shows only with its next frame, so the pixels it kept from
// before never show; a shape set while hidden is the one it comes back with.
TEST_F(X11WindowShapesTest, AHiddenWindowShowsAndTakesNothingUntilItsNextFrame) {
    const std::vector<QRect> whole{QRect(0, 0, 300, 200)};
    const std::vector<QRect> other{QRect(40, 0, 120, 80)};
    for (const bool compositor : {false, true}) {
        SCOPED_TRACE(compositor ? "with a compositor" : "without a compositor");
        if (compositor) {
            startCompositor();
            ASSERT_TRUE(waitUntil([&] { return shapes->compositing(); }));
        }
        const std::vector<QRect> shown = compositor ? whole : kVisible;
        shapes->setShape(window, kBody, kVisible);
        shapes->frameStarting(window);
        ASSERT_EQ(shapes->boundingRegion(window), shown);

        shapes->setHidden(window, true);
        EXPECT_TRUE(shapes->inputRegion(window).empty());
        EXPECT_TRUE(shapes->boundingRegion(window).empty());
        shapes->setShape(window, other, other);
        shapes->frameStarting(window);
        EXPECT_TRUE(shapes->inputRegion(window).empty()) << "a new shape or a frame while hidden shows nothing";
        EXPECT_TRUE(shapes->boundingRegion(window).empty());

        shapes->setHidden(window, false);
        EXPECT_EQ(shapes->inputRegion(window), other) << "clicks are taken at once";
        EXPECT_TRUE(shapes->boundingRegion(window).empty()) << "nothing shows before the next frame";
        shapes->frameStarting(window);
        EXPECT_EQ(shapes->boundingRegion(window), compositor ? whole : other);
    }
}

TEST_F(X11WindowShapesTest, ACompositorAlreadyRunningIsSeenAtOpening) {
    startCompositor();
    ASSERT_TRUE(waitUntil([&] { return shapes->compositing(); }));
    auto late = X11WindowShapes::open(m_x.display().toLocal8Bit().constData());
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->compositing());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
