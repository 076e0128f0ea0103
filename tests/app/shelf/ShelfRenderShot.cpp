// Renders the shelf view, open, with a sample state to a PNG so that its look can be checked by
// eye (test code: it is not part of the app).
//
//   shelf_render_shot <out.png> [tray|dashboard|codex|tools] [rivoze|dark|light|system] [compact]

#include "app/dashboard/NotchShelfDashboard.h"
#include "app/shelf/NotchShelfTools.h"
#include "app/shelf/NotchShelfView.h"
#include "app/shelf/ShelfUsageSummary.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QPainter>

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
    if (argc > 4 && QString::fromLocal8Bit(argv[4]) == QStringLiteral("compact")) state.density = NotchShelfDensity::compact;
    state.trayCount = 3;
    state.canStoreClipboardFiles = true;
    state.showsCodexUsage = true;
    state.accent = NotchShelfAccent::blue;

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
