#include "app/files/ShelfFileBrowserPreparation.h"

#include "app/files/model/ShelfFileBrowserModel.h"
#include "app/tray/HostSessionModel.h"

#include <QGuiApplication>
#include <QImage>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace brevold {

namespace {

// A busy host is asked again this much later.
constexpr int kBusyRetryMs = 200;
// What the tool panel adds around the browser's content (see ShelfFileBrowserModel::embeddedSize).
constexpr int kPanelAllowance = 54;

} // namespace

ShelfFileBrowserPreparation::ShelfFileBrowserPreparation(HostSessionModel& model, Pasteboard& pasteboard,
                                                         QObject* parent)
    : QObject(parent), m_model(model), m_pasteboard(pasteboard) {}

ShelfFileBrowserPreparation::~ShelfFileBrowserPreparation() = default;

void ShelfFileBrowserPreparation::prepareWhileIdle() {
    if (m_browser || m_step >= 0)
        return;
    m_step = 0;
    scheduleStep(0);
}

void ShelfFileBrowserPreparation::scheduleStep(int delayMs) {
    QPointer<ShelfFileBrowserPreparation> self(this);
    const int generation = m_generation;
    QTimer::singleShot(delayMs, this, [self, generation] {
        if (self && self->m_generation == generation)
            self->runStep();
    });
}

void ShelfFileBrowserPreparation::runStep() {
    if (m_step < 0)
        return;
    if (m_busy && m_busy()) {
        scheduleStep(kBusyRetryMs);
        return;
    }
    switch (m_step) {
    case 0:
        // The widgets, with the rows the panel shows first.
        m_browser = std::make_unique<ShelfFileBrowser>(m_model, m_pasteboard, ShelfFileBrowser::Callbacks{}, true);
        break;
    case 1: {
        // In the shelf's colours, polished and laid out at the size the panel opens with.
        const int files = m_model.session() ? int(m_model.session()->files.size()) : 0;
        const QSizeF panel = ShelfFileBrowserModel::embeddedSize(files, false);
        m_browser->resize(int(panel.width()), std::max(1, int(std::lround(panel.height())) - kPanelAllowance));
        m_browser->applyShelfColors();
        m_browser->ensurePolished();
        if (QLayout* layout = m_browser->layout())
            layout->activate();
        break;
    }
    case 2: {
        // Drawn once offscreen: the first frame on screen then finds the fonts, their glyphs, the
        // style's pictures and the symbols already made.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
        QImage image(m_browser->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        static_cast<QWidget*>(m_browser.get())->render(&image);
        break;
    }
    default:
        m_step = -1;
        return;
    }
    ++m_step;
    scheduleStep(0);
}

ShelfFileBrowser* ShelfFileBrowserPreparation::take(ShelfFileBrowser::Callbacks callbacks) {
    ++m_generation;
    const bool prepared = isPrepared();
    m_step = -1;
    if (!prepared) {
        m_browser.reset();
        return new ShelfFileBrowser(m_model, m_pasteboard, std::move(callbacks), true);
    }
    m_browser->setCallbacks(std::move(callbacks));
    return m_browser.release();
}

void ShelfFileBrowserPreparation::discard() {
    ++m_generation;
    m_step = -1;
    m_browser.reset();
}

} // namespace brevold
