// The drop panel's view: its decisions (hit area, texts, file count, URL intake, occlusions,
// guide motion) and the widget's answers to Qt drag events.

#include "app/notch/NotchFileDropModel.h"
#include "app/notch/NotchFileDropPanel.h"
#include "app/notch/NotchFileDropView.h"
#include "app/shelf/ShelfSurface.h"
#include "app/shelf/ShelfSymbols.h"
#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"
#include "platform/defaults/Defaults.h"
#include "tests/app/shelf/ShelfTestSupport.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFontMetricsF>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace brevold {
namespace {

NotchFileDropModel laidOut(double guideWidth = 54) {
    NotchFileDropModel model;
    model.setTopGuideWidth(guideWidth);
    model.layout(QSizeF(312, 122));
    return model;
}

TEST(NotchFileDropModel, HitAreaIsTheCapsuleAndTheNotchBand) {
    test::useKoreanForShelfTests();
    const NotchFileDropModel model = laidOut();
    EXPECT_EQ(model.surfaceFrame(), QRectF(0, 0, 312, 90));
    // Band: from 8 pt above the capsule to the top, notch width plus 9 pt each side.
    EXPECT_EQ(model.cameraHitRect(), QRectF(156 - 27 - 9, 98, 54 + 18, 24));
    struct Case {
        QPointF p;
        bool inside;
    } const cases[] = {
        {{156, 45}, true},   // middle of the capsule
        {{2, 2}, false},     // rounded corner, outside the capsule
        {{45, 45}, true},    // left end of the capsule, inside the arc
        {{156, 94}, false},  // gap between capsule and band
        {{156, 110}, true},  // notch band
        {{125, 110}, true},  // band widened by 9 pt
        {{115, 110}, false}, // beyond the widening
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.isInsideHitArea(c.p), c.inside) << c.p.x() << "," << c.p.y();
}

TEST(NotchFileDropModel, OcclusionsCutTheHitAreaAndHideTheGuide) {
    NotchFileDropModel model = laidOut();
    ASSERT_TRUE(model.requestGuide(true, true));
    bool hide = false;
    EXPECT_TRUE(model.updateOcclusions({QRectF(140, 30, 40, 30), QRectF(1000, 1000, 5, 5)}, &hide));
    EXPECT_TRUE(hide);
    EXPECT_FALSE(model.guideVisible());
    EXPECT_EQ(model.occlusions().size(), 1u) << "rectangles outside the view are dropped";
    EXPECT_FALSE(model.isInsideHitArea(QPointF(156, 45)));
    EXPECT_TRUE(model.isInsideHitArea(QPointF(100, 45)));
    EXPECT_FALSE(model.hitBackingPath().contains(QPointF(156, 45)));
    EXPECT_FALSE(model.updateOcclusions({QRectF(140, 30, 40, 30)}, &hide)) << "same list: nothing to do";
    EXPECT_FALSE(model.requestGuide(true, true)) << "a show becomes a hide while the capsule is occluded";
    EXPECT_FALSE(model.guideVisible());

    // An occlusion that meets only the notch band leaves the guide alone.
    NotchFileDropModel other = laidOut();
    other.requestGuide(true, true);
    other.updateOcclusions({QRectF(150, 100, 10, 10)}, &hide);
    EXPECT_FALSE(hide);
    EXPECT_TRUE(other.guideVisible());
    EXPECT_FALSE(other.cameraHitBackingPath().contains(QPointF(155, 105)));
}

TEST(NotchFileDropModel, TextsFollowTargetAndHighlight) {
    test::useKoreanForShelfTests();
    NotchFileDropModel model;
    struct Case {
        bool store, highlighted;
        const char* title;
        const char* subtitle;
        const char* symbol;
    } const cases[] = {
        {false, false, "KDE Connect", "Alt 보관함에 담기", "antenna.radiowaves.left.and.right"},
        {false, true, "놓아서 KDE Connect 열기", "Alt 보관함에 담기", "antenna.radiowaves.left.and.right"},
        {true, false, "보관함에 담기", "Alt 없이 KDE Connect", "tray.and.arrow.down.fill"},
        {true, true, "놓아서 보관함에 담기", "Alt 없이 KDE Connect", "tray.and.arrow.down.fill"},
    };
    for (const Case& c : cases) {
        model.setShowsStore(c.store);
        model.setHighlighted(c.highlighted);
        const auto t = model.texts();
        EXPECT_EQ(t.title, QString::fromUtf8(c.title));
        EXPECT_EQ(t.subtitle, QString::fromUtf8(c.subtitle));
        EXPECT_EQ(t.symbol, QString::fromUtf8(c.symbol));
    }
    EXPECT_FALSE(model.setShowsStore(true)) << "no change, no refresh";
}

// Every title and subtitle of the card, in both languages, fits the room the card leaves it on
// the drop frame's capsule, with and without dragged files: none is drawn cut with an ellipsis.
// Every target has a symbol to show.
TEST(NotchFileDropCard, EveryTextFitsTheCapsuleInBothLanguagesAndEveryTargetShowsItsSymbol) {
    test::shelfTestApp();
    struct Restore {
        ~Restore() { Defaults::standard().setValue(BVLanguage::defaultsKey, QStringLiteral("korean")); }
    } restore;
    const QFontMetricsF title(NotchFileDropView::titleFont());
    const QFontMetricsF caption(NotchFileDropView::captionFont());
    NotchFileDropModel model = laidOut();
    const double surfaceWidth = model.surfaceFrame().width();
    for (const char* language : {"korean", "english"}) {
        Defaults::standard().setValue(BVLanguage::defaultsKey, QString::fromLatin1(language));
        ASSERT_EQ(localized(QStringLiteral("놓아서 보관함에 담기")) == QStringLiteral("놓아서 보관함에 담기"),
                  std::string(language) == "korean")
            << "the English table is not loaded";
        for (const int files : {0, 1, 2, 120}) {
            const QString count = files > 0 ? shelfFileCountText(files) : QString();
            const double room = NotchFileDropView::cardTextWidth(surfaceWidth, count);
            for (const bool store : {false, true})
                for (const bool highlighted : {false, true}) {
                    model.setShowsStore(store);
                    model.setHighlighted(highlighted);
                    const NotchFileDropModel::Texts texts = model.texts();
                    SCOPED_TRACE(std::string(language) + ", " + std::to_string(files) + " files: " +
                                 texts.title.toStdString());
                    EXPECT_LE(title.horizontalAdvance(texts.title), room);
                    EXPECT_LE(caption.horizontalAdvance(texts.subtitle), room) << texts.subtitle.toStdString();
                    EXPECT_TRUE(shelfHasSymbol(texts.symbol) || shelfHasSymbol(texts.fallbackSymbol))
                        << texts.symbol.toStdString();
                }
        }
    }
}

TEST(NotchFileDropModel, SameBoardStateCountedOnceWhilePositive) {
    NotchFileDropModel model;
    EXPECT_TRUE(model.summarize(QStringLiteral("drag"), 3, 2));
    EXPECT_EQ(model.fileCount(), 2);
    EXPECT_EQ(model.fileSymbol(), QStringLiteral("doc.on.doc.fill"));
    EXPECT_FALSE(model.summarize(QStringLiteral("drag"), 3, 7)) << "same state, positive count: kept";
    EXPECT_EQ(model.fileCount(), 2);
    EXPECT_TRUE(model.summarize(QStringLiteral("drag"), 4, 1));
    EXPECT_EQ(model.fileSymbol(), QStringLiteral("doc.fill"));
    // A zero count is recounted every time.
    model.summarize(QStringLiteral("drag"), 5, 0);
    EXPECT_TRUE(model.summarize(QStringLiteral("drag"), 5, 3));
    EXPECT_EQ(model.fileCount(), 3);
}

TEST(NotchFileDropModel, DropTakesOnlyLocalFilesAndNoFolders) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/folder");
    QDir().mkpath(folder);
    const auto isDir = [](const QString& p) { return QFileInfo(p).isDir(); };
    // A file of the test's own folder, so that nothing else on the machine decides the case.
    const QString file = QUrl::fromLocalFile(dir.path() + QStringLiteral("/a")).toString();
    QString onLocalhost = file;
    onLocalhost.replace(0, 7, QStringLiteral("file://LOCALHOST"));
    struct Case {
        QStringList urls;
        bool taken;
    } const cases[] = {
        {{file}, true},
        {{onLocalhost}, true},
        {{file, QStringLiteral("file://server/a")}, false},
        {{QStringLiteral("https://example.invalid/a")}, false},
        {{QUrl::fromLocalFile(folder).toString()}, false},
        {{QStringLiteral("file:///tmp/")}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        QList<QUrl> urls;
        for (const QString& u : c.urls)
            urls.append(QUrl(u));
        EXPECT_EQ(NotchFileDropModel::acceptedDropUrls(urls, isDir).has_value(), c.taken) << c.urls.join(' ').toStdString();
    }
}

TEST(NotchGuideAnimation, SpringsOutWithoutOvershootAndFadesOnHide) {
    NotchGuideAnimation guide;
    guide.start(true, true, false, 0);
    const double d = guide.duration();
    EXPECT_GT(d, 0.3);
    EXPECT_LT(d, 0.5);
    double last = 1;
    for (double t = 0; t <= d; t += 0.01) {
        const NotchGuideState s = guide.stateAt(t);
        EXPECT_LE(s.sliver, last + 1e-12) << "monotonic, never past the full size";
        EXPECT_GE(s.sliver, 0);
        EXPECT_EQ(s.opacity, 1) << "showing does not fade";
        last = s.sliver;
    }
    EXPECT_EQ(guide.stateAt(d + 0.01), (NotchGuideState{0, 1}));

    guide.start(false, true, false, 10);
    EXPECT_EQ(guide.stateAt(10 + 0.5 * guide.duration()).opacity, 1) << "opacity held until 80 %";
    EXPECT_LT(guide.stateAt(10 + 0.9 * guide.duration()).opacity, 1);
    EXPECT_EQ(guide.stateAt(20), (NotchGuideState{1, 0}));

    // Reduced motion: fade in place, hidden state keeps the full size.
    NotchGuideAnimation reduced;
    reduced.start(true, true, true, 0);
    EXPECT_NEAR(reduced.duration(), 0.12, 1e-9);
    EXPECT_EQ(reduced.stateAt(0.05).sliver, 0);
    reduced.start(false, true, true, 1);
    EXPECT_EQ(reduced.stateAt(5), (NotchGuideState{0, 0}));
}

// Widget: Qt drag events against the view.
class DropViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::shelfTestApp();
        view = std::make_unique<NotchFileDropView>(
            [this](QWidget*, bool store) -> NotchFileDropView::DropCompletion {
                ++admitted;
                droppedStore = store;
                return [this](const std::optional<QList<QUrl>>& urls, std::function<void(bool)> answered) {
                    ++completions;
                    if (urls)
                        dropped = *urls;
                    if (answerLater) {
                        pendingAnswer = std::move(answered);
                        if (onPending)
                            onPending();
                        return;
                    }
                    answered(urls && takes);
                };
            },
            [this] { ++finished; }, [this](QPointF) { return commit; });
        view->resize(312, 122);
        view->setModifierSource([this] { return alt; }, [] { return true; });
        // The files are looked at on a worker the test joins, so the answer is waiting afterwards.
        DroppedFileInspector fileInspector = DroppedFileInspector::system();
        fileInspector.run = [this](std::function<void()> job) { workers.emplace_back(std::move(job)); };
        view->setDroppedFileInspector(fileInspector);
        view->show();
    }
    void TearDown() override { answerDrops(); }
    // Waits for the workers and delivers their answers.
    void answerDrops() {
        for (std::thread& worker : workers)
            worker.join();
        workers.clear();
        QCoreApplication::sendPostedEvents();
    }
    QMimeData* files(const QStringList& paths) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls.append(QUrl::fromLocalFile(p));
        data->setUrls(urls);
        mime.reset(data);
        return data;
    }
    std::unique_ptr<NotchFileDropView> view;
    std::unique_ptr<QMimeData> mime;
    std::vector<std::thread> workers;
    int admitted = 0;
    int completions = 0;
    QList<QUrl> dropped;
    // How the controller answers: at once (taken when `takes`), or later through `pendingAnswer`
    // (`onPending` runs once it is there).
    bool takes = true;
    bool answerLater = false;
    std::function<void(bool)> pendingAnswer;
    std::function<void()> onPending;
    bool droppedStore = false;
    int finished = 0;
    bool commit = true;
    bool alt = false;
};

TEST_F(DropViewTest, AcceptsFilesOverTheCapsuleAndHandsThemOver) {
    QMimeData* data = files({QStringLiteral("/tmp/one"), QStringLiteral("/tmp/two")});
    const QPointF capsule(156, 122 - 45);
    QDragEnterEvent enter(capsule.toPoint(), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(view->model().highlighted());
    EXPECT_TRUE(view->guideVisible());
    EXPECT_EQ(view->model().fileCount(), 2);

    alt = true;
    QDragMoveEvent move(capsule.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::AltModifier);
    QApplication::sendEvent(view.get(), &move);
    EXPECT_TRUE(view->model().showsStore());

    QDropEvent drop(capsule, Qt::CopyAction, data, Qt::LeftButton, Qt::AltModifier);
    QApplication::sendEvent(view.get(), &drop);
    EXPECT_TRUE(drop.isAccepted()) << "the controller took the files";
    EXPECT_EQ(admitted, 1);
    EXPECT_TRUE(droppedStore);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(completions, 1) << "the drop waited for the look at the files";
    EXPECT_EQ(dropped.size(), 2);
}

// The drag source hears what the controller answered once it has looked at the files (the tray
// decides after that): a refusal reaches it as a drop not taken. An answer that does not come in
// time counts as taken.
TEST_F(DropViewTest, TheSourceHearsTheControllersAnswer) {
    view->setDropAnswerWait(std::chrono::milliseconds(200));
    const struct {
        const char* name;
        bool later;
        bool takes;
        bool answers;
        bool accepted;
    } cases[] = {
        {"taken at once", false, true, true, true},
        {"refused at once", false, false, true, false},
        {"taken after the tray decided", true, true, true, true},
        {"refused after the tray decided", true, false, true, false},
        {"no answer in time", true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerLater = c.later;
        takes = c.takes;
        pendingAnswer = nullptr;
        // The tray's answer comes in a later turn of the event loop.
        onPending = [this, c] {
            if (c.answers)
                QTimer::singleShot(0, [this, c] {
                    if (pendingAnswer)
                        std::exchange(pendingAnswer, nullptr)(c.takes);
                });
        };
        QMimeData* data = files({QStringLiteral("/tmp/one")});
        QDragEnterEvent enter(QPoint(156, 77), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &enter);
        QDropEvent drop(QPointF(156, 77), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &drop);
        EXPECT_EQ(drop.isAccepted(), c.accepted);
        answerDrops();
    }
    // An answer after the wait is over changes nothing any more.
    ASSERT_TRUE(pendingAnswer);
    std::exchange(pendingAnswer, nullptr)(false);
}

TEST_F(DropViewTest, AFolderFoundOnTheWorkerRefusesTheWholeDrop) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    QMimeData* data = files({QStringLiteral("/tmp/one"), folder});
    QDragEnterEvent enter(QPoint(156, 77), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &enter);
    EXPECT_TRUE(enter.isAccepted()) << "a folder offers a file URL: highlighted";
    QDropEvent drop(QPointF(156, 77), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &drop);
    EXPECT_FALSE(drop.isAccepted()) << "the source hears that nothing was taken";
    answerDrops();
    EXPECT_EQ(completions, 1) << "the controller hears of it once";
    EXPECT_TRUE(dropped.isEmpty());
}

TEST_F(DropViewTest, RefusesOutsideTheHitAreaWithoutCopyOrWhenTheControllerSaysNo) {
    QMimeData* data = files({QStringLiteral("/tmp/one")});
    QDragMoveEvent corner(QPoint(1, 121), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &corner);
    EXPECT_FALSE(corner.isAccepted());
    EXPECT_FALSE(view->model().highlighted());

    QDragMoveEvent moveOnly(QPoint(156, 77), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &moveOnly);
    EXPECT_FALSE(moveOnly.isAccepted()) << "a drag that forbids copying is never highlighted";

    commit = false;
    QDragEnterEvent enter(QPoint(156, 77), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &enter);
    QDropEvent drop(QPointF(156, 77), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(admitted, 0);
    EXPECT_TRUE(workers.empty()) << "no file of a refused drop is looked at";
    EXPECT_EQ(finished, 1) << "the drag that entered still ends";

    commit = true;
    auto* remote = new QMimeData;
    remote->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/one")), QUrl(QStringLiteral("file://server/a"))});
    mime.reset(remote);
    QDropEvent remoteDrop(QPointF(156, 77), Qt::CopyAction, remote, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &remoteDrop);
    EXPECT_FALSE(remoteDrop.isAccepted()) << "a URL's form is judged at the drop";
    EXPECT_EQ(admitted, 0);
}

TEST_F(DropViewTest, InputRegionIsTheHitAreaSoOtherDragsPassBelow) {
    const QPainterPath area = view->hitAreaPath();
    EXPECT_TRUE(area.contains(QPointF(156, 122 - 45))) << "capsule";
    EXPECT_TRUE(area.contains(QPointF(156, 10))) << "notch band";
    EXPECT_FALSE(area.contains(QPointF(1, 121))) << "rounded corner";
    EXPECT_FALSE(area.contains(QPointF(156, 28))) << "gap between band and capsule";
    EXPECT_FALSE(area.contains(QPointF(20, 10))) << "beside the band";
}

// Without a compositor only the visible shape shows: the band between the capsule and the screen's
// top is part of it only over a camera housing, which is black as the band is. Elsewhere it would
// show as a black strip or line above the capsule; it still takes drops through the input shape.
TEST(NotchFileDropPanelShape, TheBandShowsOnlyOverACameraHousing) {
    test::shelfTestApp();
    NotchFileDropPanel panel([](QWidget*, bool) -> NotchFileDropView::DropCompletion { return {}; }, [] {},
                             [](QPointF) { return true; }, [] { return 800.0; });
    QPainterPath input;
    QPainterPath visible;
    panel.setShapeHandler([&](QWidget*, const QPainterPath& in, const QPainterPath& shown) {
        input = in;
        visible = shown;
    });
    panel.orderFront(); // shown: the view is laid out and the shape goes to its native window
    panel.setTopGuideWidth(54);
    panel.setFrame(QRectF(484, 678, 312, 122)); // the band is 32 px tall
    panel.setGuideVisible(true, false);
    for (const bool housing : {false, true, false}) {
        SCOPED_TRACE(housing ? "housing" : "no housing");
        panel.setOverCameraHousing(housing);
        QCoreApplication::processEvents();
        const QPointF band(156, 10);
        const QPointF capsule(156, 122 - 45);
        EXPECT_TRUE(input.contains(band));
        EXPECT_TRUE(input.contains(capsule));
        EXPECT_TRUE(visible.contains(capsule));
        EXPECT_EQ(visible.contains(band), housing);
        // Nothing of the visible shape above the capsule's top edge without a housing.
        if (!housing) {
            EXPECT_GE(visible.boundingRect().top(), 122 - NotchFileDropModel::kSurfaceHeight - 0.5);
        }
    }
}

TEST_F(DropViewTest, InactiveHitAreasForgetTheCountAndHideTheGuide) {
    view->setHitAreasActive(true);
    view->setGuideVisible(true, false);
    QMimeData* data = files({QStringLiteral("/tmp/one")});
    QDragEnterEvent enter(QPoint(156, 77), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &enter);
    ASSERT_EQ(view->model().fileCount(), 1);
    view->setHitAreasActive(false);
    EXPECT_EQ(view->model().fileCount(), 0);
    EXPECT_FALSE(view->guideVisible());
    EXPECT_EQ(view->guideState().opacity, 0);
    // Rendering in every state must not fail.
    view->setHitAreasActive(true);
    view->setGuideVisible(true, false);
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view->render(&image);
    EXPECT_NE(image.pixelColor(156, 122 - 45).alpha(), 0);
}

} // namespace
} // namespace brevold
