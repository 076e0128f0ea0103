// The appearance pane: size, colour mode and accent colour.

#include "app/settings/HostSettingsWindow.h"

#include "app/core/NotchShelfPreferences.h"
#include "app/core/text/Localization.h"
#include "app/settings/HostSettingsForm.h"
#include "app/settings/model/HostSettingsBindings.h"

#include <QComboBox>
#include <QGroupBox>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brevold {

namespace {

QIcon accentIcon(NotchShelfAccent accent, const QPalette& palette) {
    QColor color;
    switch (accent) {
    case NotchShelfAccent::system: color = palette.color(QPalette::Highlight); break;
    case NotchShelfAccent::blue: color = QColor(0x00, 0x7a, 0xff); break;
    case NotchShelfAccent::teal: color = QColor(0x30, 0xb0, 0xc7); break;
    case NotchShelfAccent::purple: color = QColor(0xaf, 0x52, 0xde); break;
    case NotchShelfAccent::orange: color = QColor(0xff, 0x95, 0x00); break;
    }
    QPixmap dot(12, 12);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(1, 1, 10, 10));
    return QIcon(dot);
}

} // namespace

QWidget* HostSettingsWindow::makeAppearancePane() {
    QVBoxLayout* column = nullptr;
    QScrollArea* pane = HostSettingsForm::makePane(&column);
    QGroupBox* pickers = HostSettingsForm::makeSection(column);
    m_form->addPicker(pickers, localized(QStringLiteral("크기")), NotchShelfPreferences::densityKey,
                      HostSettingsOptions::density());
    m_form->addPicker(pickers, localized(QStringLiteral("색상 모드")), NotchShelfPreferences::themeKey,
                      HostSettingsOptions::theme());
    QComboBox* accent = m_form->addPicker(pickers, localized(QStringLiteral("강조 색상")),
                                          NotchShelfPreferences::accentKey, HostSettingsOptions::accent());
    for (int i = 0; i < accent->count(); ++i)
        if (const auto value = NotchShelfAccent::fromRawValue(accent->itemData(i).toString()))
            accent->setItemIcon(i, accentIcon(*value, palette()));
    return pane;
}

} // namespace brevold
