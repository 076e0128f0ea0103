// The appearance pane: size, colour mode and accent colour, and a live preview of the shelf.

#include "app/settings/HostSettingsWindow.h"

#include "app/core/NotchShelfPreferences.h"
#include "core/text/Localization.h"
#include "app/settings/HostSettingsForm.h"
#include "app/settings/ShelfAppearancePreview.h"
#include "app/settings/model/HostAppearancePreviewState.h"
#include "app/settings/model/HostSettingsBindings.h"
#include "app/usage/model/CodexUsageStore.h"
#include "app/usage/model/UsageQuotaStore.h"

#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brevold {

namespace {

// Draws the accent as a round dot. The system accent takes the palette's highlight colour at the
// time of the call, so the finished icon does not follow a later palette change.
QIcon accentIcon(NotchShelfAccent accent, const QPalette& palette) {
    QColor color;
    switch (accent) {
    case NotchShelfAccent::system: color = palette.color(QPalette::Highlight); break;
    case NotchShelfAccent::blue: color = QColor(0x00, 0x7a, 0xff); break;
    case NotchShelfAccent::teal: color = QColor(0x30, 0xb0, 0xc7); break;
    case NotchShelfAccent::purple: color = QColor(0xaf, 0x52, 0xde); break;
    case NotchShelfAccent::orange: color = QColor(0xff, 0x95, 0x00); break;
    }
    // At a ratio of 2 the pixmap has 24 x 24 device pixels, while the painter still works in 12 x
    // 12 units. Without an application object the ratio falls back to 1.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap dot(QSize(12, 12) * ratio);
    dot.setDevicePixelRatio(ratio);
    // A new pixmap's pixels are uninitialised, so the corners round the dot must be cleared first.
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The margin of 1 unit on each side keeps the smoothed edge from being cut off.
    painter.drawEllipse(QRectF(1, 1, 10, 10));
    return QIcon(dot);
}

} // namespace

// Stacks the pickers above a preview. The preview is given a state computed from the defaults and
// the usage stores, and gets a fresh one whenever a listed key or one of the stores changes.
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
    // The item data is the accent's raw value; an item whose value is no known accent gets no dot.
    for (int i = 0; i < accent->count(); ++i)
        if (const auto value = NotchShelfAccent::fromRawValue(accent->itemData(i).toString()))
            accent->setItemIcon(i, accentIcon(*value, palette()));

    // The preview, at the shelf's own size for its Files page, centred across the pane.
    QGroupBox* previewSection = HostSettingsForm::makeSection(column, localized(QStringLiteral("미리보기")));
    previewSection->setObjectName(QStringLiteral("appearancePreviewSection"));
    // The lambdas below capture these pointers rather than the window, so the stores and the
    // defaults must outlive the preview.
    CodexUsageStore* codex = &m_stores.usage;
    ClaudeUsageStore* claude = &m_stores.claude;
    AntigravityUsageStore* antigravity = &m_stores.antigravity;
    // Holds callbacks, not answers, so each call asks the store for its present state.
    const HostSettingsUsageConfigured configured{[codex] { return codex->isConfigured(); },
                                                 [claude] { return claude->isEnabled(); },
                                                 [antigravity] { return antigravity->isEnabled(); }};
    Defaults* defaults = &m_defaults;
    // Has no parent yet; adding the layout to the section below gives it one.
    auto* preview = new ShelfAppearancePreview(makeAppearancePreviewState(*defaults, configured));
    auto* centred = new QHBoxLayout;
    centred->setContentsMargins(0, 8, 0, 8);
    // Equal stretches on both sides share the spare width and so centre the preview.
    centred->addStretch(1);
    centred->addWidget(preview);
    centred->addStretch(1);
    // The cast is unchecked and relies on makeSection giving the group box a QVBoxLayout.
    static_cast<QVBoxLayout*>(previewSection->layout())->addLayout(centred);
    // Captures by value because it runs long after this function has returned.
    auto render = [preview, defaults, configured] {
        preview->setState(makeAppearancePreviewState(*defaults, configured));
    };
    // Any further key that makeAppearancePreviewState comes to read belongs in this list, or the
    // preview would stay stale when that key changes.
    for (const char* key : {"shelfDensity", "shelfTheme", "shelfAccent", "showAIUsageTab", "showCodexInShelf",
                            "showClaudeInShelf", "showAntigravityInShelf"})
        m_form->onChange(QString::fromLatin1(key), preview, render);
    // A provider set up or taken away shows or hides its tab while its switch is not stored.
    connect(codex, &CodexUsageStore::changed, preview, render);
    // With the preview as context object, Qt drops these connections when it is destroyed, so
    // render never runs on a deleted widget.
    connect(claude, &UsageQuotaStoreBase::changed, preview, render);
    connect(antigravity, &UsageQuotaStoreBase::changed, preview, render);
    return pane;
}

} // namespace brevold
