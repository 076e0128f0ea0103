// Renders the shelf view, open, with a sample state to a PNG so that its look can be checked by
// eye (test code: it is not part of the app).
//
//   shelf_render_shot <out.png> [tray|dashboard|codex|tools] [rivoze|dark|light|system] [compact|live]
//
// "live" shows the view as a real top-level window, lets it spring open on its own frame timer
// and saves the widget's own grab (for an X server such as Xvfb; capture the screen from outside,
// e.g. with `import -window root`).

#include "app/dashboard/NotchShelfDashboard.h"
#include "app/shelf/NotchShelfTools.h"
#include "app/shelf/NotchShelfView.h"
#include "app/shelf/ShelfUsageSummary.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <cstdio>

using namespace brevold;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shelf_render_shot <out.png> [page] [theme] [compact]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const NotchShelfPage page =
        NotchShelfPage::fromRawValue(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("tray"))
            .value_or(NotchShelfPage::tray);
    NotchShelfState state;
    state.theme = NotchShelfTheme::fromRawValue(argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("rivoze"))
                      .value_or(NotchShelfTheme::rivoze);
    const QString mode = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    if (mode == QStringLiteral("compact")) state.density = NotchShelfDensity::compact;
    state.trayCount = 3;
    state.canStoreClipboardFiles = true;
    state.showsCodexUsage = true;
    state.accent = NotchShelfAccent::blue;
    if (mode == QStringLiteral("refused")) { // a tray whose store was refused
        state.trayCount = 0;
        state.canStoreClipboardFiles = false;
        state.trayIssue = QStringLiteral("공유 세션 저장소를 열 수 없습니다. 파일은 그대로 보관됩니다.");
    }

    // The real pages, as the app installs them.
    ShelfPages pages;
    pages.makeDashboard = [](QWidget* parent) { return NotchShelfDashboard::make(parent); };
    pages.makeTools = [](QWidget* parent) { return new NotchShelfTools(parent); };
    pages.makeUsage = [](std::function<void(const NotchShelfAction&)> onAction, QWidget* parent) {
        return new ShelfUsageSummary(std::move(onAction), parent);
    };
    state.codex = NotchCodexUsage::makeReady(42, 77, QDateTime::currentDateTimeUtc(), false);
    state.showsClaude = true;

    NotchShelfView view(ShelfViewCallbacks{}, pages);
    view.resize(NotchShelfView::maximumSize().toSize());
    if (mode == QStringLiteral("live")) {
        view.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
        view.move(40, 0);
        view.show();
        view.update(state, page, QStringLiteral("보관함에 담았습니다."), false);
        bool finished = false;
        QTimer::singleShot(100, &view, [&] { view.setExpanded(true, true, [&] { finished = true; }); });
        QTimer::singleShot(1200, &app, &QApplication::quit);
        app.exec();
        std::printf("animation finished: %s, still animating: %s\n", finished ? "yes" : "no",
                    view.isAnimating() ? "yes" : "no");
        return view.grab().save(out) && finished ? 0 : 1;
    }
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    view.update(state, page, QStringLiteral("보관함에 담았습니다. 파일 3개를 목록에 추가했습니다."), false);
    view.setPinned(true);
    view.setExpanded(true, false);
    QApplication::processEvents();

    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(QColor(120, 132, 150));
    {
        QPainter painter(&image);
        view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    if (!image.save(out)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
