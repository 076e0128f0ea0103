// The tools pane.

#include "app/settings/HostSettingsWindow.h"

#include "app/settings/HostSettingsForm.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace brevold {

QWidget* HostSettingsWindow::makeToolsPane() {
    QVBoxLayout* column = nullptr;
    QScrollArea* pane = HostSettingsForm::makePane(&column);
    return pane;
}

} // namespace brevold
