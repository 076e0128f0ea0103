/*
 * Draws one tile of the Tools page, the plate behind its icon and the button that looks like a
 * search field. The tile's setters only store state: after a change of edit mode, drop target,
 * accent or sampled colour, the caller runs refreshBorder for the painting and
 * refreshAccessibilityTexts for the wording. Frames and texts come from NotchShelfToolsLayout and
 * are applied to the child widgets here.
 */
#include "app/shelf/ShelfToolTile.h"

#include "core/text/Localization.h"
#include "app/shelf/NotchShelfToolsLayout.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfCatalogSymbol.h"
#include "app/shelf/ShelfLabel.h"

#include <QPainter>
#include <QPainterPath>

namespace brevold {

ShelfToolTilePlate::ShelfToolTilePlate(QWidget* parent) : QWidget(parent) {
    // The attribute also covers the plate's children, so a click on the icon inside it reaches the
    // tile.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShelfToolTilePlate::setColor(const QColor& color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void ShelfToolTilePlate::paintEvent(QPaintEvent*) {
    // A default QColor is invalid, so nothing is painted until setColor supplies a colour.
    if (!m_color.isValid())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

ShelfToolTile::ShelfToolTile(NotchShelfTool tool, QWidget* parent)
    : ShelfBoardTile(QString(), std::nullopt, localizedFormat(QStringLiteral("%@ 열기"), {tool.title()}),
                     ShelfControl::Style::hero, std::nullopt, parent)
    , m_tool(tool)
    , m_tileAccent(shelfSystemAccentColor()) {
    m_iconPlate = new ShelfToolTilePlate(this);
    // The icon is a child of the plate, so its frame is in the plate's coordinates. It takes the
    // accent as it is now; setTileAccent later changes only the stored colour.
    m_icon = new ShelfCatalogSymbol(tool.symbolName(), 15, m_tileAccent, m_iconPlate);
    m_name = new ShelfTextLabel(tool.title(), this);
    m_name->setFont(shelfFont(12, QFont::DemiBold));
    m_name->setTextColor(ShelfColorRole::label);
    m_name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_name->setMaximumLines(2);
    m_name->setAccessibilityElement(false);
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_grip = new ShelfCatalogSymbol(QStringLiteral("line.3.horizontal"), 10, ShelfColorRole::secondaryLabel, this);
    m_grip->hide();
    setObjectName(tool.rawValue());
    refreshAccessibilityTexts();
    layoutSubviews();
}

double ShelfToolTile::borderWidth() const {
    // The drop target is tested first, here and in borderColor, so a tile in edit mode under a
    // drag gets the accent border.
    if (m_dropTarget)
        return 2;
    return m_editing ? 1 : 0;
}

QColor ShelfToolTile::borderColor() const {
    if (m_dropTarget)
        return m_tileAccent;
    return shelfColors(effectiveShelfAppearance(this)).separator;
}

void ShelfToolTile::refreshBorder() {
    update();
}

void ShelfToolTile::refreshAccessibilityTexts() {
    const NotchShelfToolsLayout::TileTexts texts = NotchShelfToolsLayout::tileTexts(m_tool, m_editing, m_sampledColor);
    setAccessibilityLabel(texts.label);
    setAccessibleName(texts.label);
    setToolTip(plainToolTip(texts.tooltip));
    // A missing help text is written as an empty one, so that the previous mode's help does not
    // stay.
    setAccessibilityHelp(texts.accessibilityHelp.value_or(QString()));
}

void ShelfToolTile::paintEvent(QPaintEvent* event) {
    ShelfBoardTile::paintEvent(event);
    const double width = borderWidth();
    if (width <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(borderColor(), width));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half the width to keep the stroke
    // inside the tile: at width 2 the inset is 1 and the stroke covers 0 to 2.
    const double inset = width / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 13, 13);
}

void ShelfToolTile::layoutSubviews() {
    ShelfBoardTile::layoutSubviews();
    if (!m_iconPlate)
        return;
    const NotchShelfToolsLayout::TileFrames frames = NotchShelfToolsLayout::tileFrames(width(), height());
    m_iconPlate->setGeometry(frames.iconPlate.toRect());
    m_icon->setGeometry(frames.icon.toRect());
    m_name->setGeometry(frames.name.toRect());
    m_grip->setGeometry(frames.grip.toRect());
}

ShelfToolFinderButton::ShelfToolFinderButton(QWidget* parent)
    : ShelfControl(QString(), std::nullopt, localized(QStringLiteral("도구 찾기")), ShelfControl::Style::secondary,
                   std::nullopt, parent) {
    m_glass = new ShelfCatalogSymbol(QStringLiteral("magnifyingglass"), 13, ShelfColorRole::secondaryLabel, this);
    m_prompt = new ShelfTextLabel(localized(QStringLiteral("도구 찾기")), this);
    styleShelfLabel(m_prompt, ShelfColorRole::secondaryLabel, 13);
    m_prompt->setAccessibilityElement(false);
    m_prompt->setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("ShelfToolFinder"));
    setAccessibilityHelp(localized(QStringLiteral("고정하지 않은 도구도 검색해서 엽니다.")));
    layoutSubviews();
}

void ShelfToolFinderButton::layoutSubviews() {
    ShelfControl::layoutSubviews();
    if (!m_glass)
        return;
    const double w = width();
    const double h = height();
    m_glass->setGeometry(QRectF(10, (h - 16) / 2, 16, 16).toRect());
    // A button of 200 by 36 gives x 33, y 9 and width 158, which leaves 9 free at the right. Below
    // a width of 42 the maximum yields zero instead of a negative width.
    m_prompt->setGeometry(QRectF(33, (h - 18) / 2, std::max(w - 42, 0.0), 18).toRect());
}

} // namespace brevold
