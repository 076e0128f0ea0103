/*
 * Paints whatever lease show() was last given and reports the first time each one is drawn. show()
 * only stores the lease and the name and asks for an update; paintEvent() does the drawing through
 * paint() and then the reporting. The area shares ownership of the lease, so the content stays
 * valid between paints until another lease or null replaces it.
 */
#include "app/files/ShelfFilePreviewArea.h"

#include "core/text/Localization.h"
#include "app/files/ShelfFileSymbols.h"
#include "app/files/model/ShelfPackingList.h"
#include "app/shelf/ShelfAppearance.h"

#include <QFontDatabase>
#include <QIcon>
#include <QPainter>

namespace brevold {

ShelfFilePreviewArea::ShelfFilePreviewArea(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A null lease brings back the waiting text. This overload hides QWidget::show(), so a call
// without arguments needs the base class's name or setVisible(true).
void ShelfFilePreviewArea::show(std::shared_ptr<ShelfPreviewLease> lease, const QString& name) {
    m_lease = std::move(lease);
    m_name = name;
    update();
}

namespace {

// These strings are what the first-paint callback receives, so its receivers depend on their
// spelling.
QString kindName(FilePreviewContent::Kind kind) {
    switch (kind) {
    case FilePreviewContent::Kind::image: return QStringLiteral("image");
    case FilePreviewContent::Kind::pdf: return QStringLiteral("pdf");
    case FilePreviewContent::Kind::text: return QStringLiteral("text");
    case FilePreviewContent::Kind::other: break;
    }
    return QStringLiteral("other");
}

} // namespace

// Drawing is kept in paint() so that its QPainter has ended before the callback runs. m_painted is
// set before the call, so a repaint caused by the callback does not report again. It is a weak
// pointer: it keeps no old lease alive, and once that lease is gone it locks to null, which
// differs from any new one.
void ShelfFilePreviewArea::paintEvent(QPaintEvent* event) {
    paint(event);
    if (m_lease && m_painted.lock() != m_lease) {
        m_painted = m_lease;
        if (m_onFirstPaint)
            m_onFirstPaint(kindName(m_lease->preview.kind));
    }
}

void ShelfFilePreviewArea::paint(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // One point in from each edge, so that the outline is not cut off by the widget's border.
    const QRectF box = rect().adjusted(1, 1, -1, -1);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(box, 6, 6);
    // The secondary label colour of the surface: the placeholder colour of the shelf's palette is
    // its faint tertiary one, too weak on the dark shelf for a line the user reads.
    const QColor secondary = shelfColors(effectiveShelfAppearance(this)).secondaryLabel;
    if (!m_lease) {
        painter.setPen(secondary);
        painter.drawText(box, Qt::AlignCenter, localized(QStringLiteral("미리보기 준비 중…")));
        return;
    }
    const FilePreviewContent& content = m_lease->preview;
    const QRectF inner = box.adjusted(6, 6, -6, -6);
    switch (content.kind) {
    case FilePreviewContent::Kind::image:
    case FilePreviewContent::Kind::pdf: {
        // Pixels become points here: an image of 800 x 600 pixels at ratio 2 counts as 400 x 300.
        QSizeF size = QSizeF(content.image.size()) / content.image.devicePixelRatio();
        // expandedTo() is never below the inner size and boundedTo() caps it there, so the picture
        // is fitted in either direction. With 300 x 150 to fill, both 400 x 300 and 40 x 30 become
        // 200 x 150.
        size.scale(inner.size().boundedTo(size.expandedTo(inner.size())), Qt::KeepAspectRatio);
        if (size.width() > inner.width() || size.height() > inner.height())
            size.scale(inner.size(), Qt::KeepAspectRatio);
        const QRectF target(inner.center() - QPointF(size.width() / 2, size.height() / 2), size);
        painter.drawImage(target, content.image);
        return;
    }
    case FilePreviewContent::Kind::text: {
        painter.setPen(palette().color(QPalette::Text));
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(9);
        painter.setFont(font);
        // The text is not measured first, so lines past the bottom have to be clipped; the limit
        // of 4000 characters bounds the layout work of each paint.
        painter.setClipRect(inner);
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, content.text.left(4000));
        return;
    }
    case FilePreviewContent::Kind::other: {
        QIcon icon = QIcon::fromTheme(content.iconName, QIcon::fromTheme(QStringLiteral("text-x-generic")));
        // Without an icon theme, the shelf's own document symbol.
        if (icon.isNull())
            icon = symbolIcon(QStringLiteral("doc"), palette().color(QPalette::Text), 48);
        const QRectF iconBox(inner.center().x() - 24, inner.top() + 24, 48, 48);
        if (!icon.isNull())
            icon.paint(&painter, iconBox.toRect());
        painter.setPen(palette().color(QPalette::Text));
        const QRectF nameBox(inner.left(), iconBox.bottom() + 8, inner.width(), 20);
        // Elided in the middle, so that the start of a long name and its extension both stay
        // readable.
        painter.drawText(nameBox, Qt::AlignCenter, painter.fontMetrics().elidedText(m_name, Qt::ElideMiddle, int(inner.width())));
        painter.setPen(secondary);
        const QString detail = ShelfPackingList::formattedByteCount(content.byteSize) + QStringLiteral(" · ") + content.mimeName;
        painter.drawText(nameBox.translated(0, 20), Qt::AlignCenter, detail);
        return;
    }
    }
}

} // namespace brevold
