// The dashboard pane: the pinned widgets and their settings.

#include "app/settings/HostSettingsWindow.h"

#include "app/core/NotchShelfPreferences.h"
#include "app/core/text/Localization.h"
#include "app/dashboard/model/NotchShelfWidget.h"
#include "app/settings/HostSettingsForm.h"
#include "app/weather/ShelfWeatherSettings.h"
#include "platform/defaults/Defaults.h"

#include <QGroupBox>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace brevold {

QWidget* HostSettingsWindow::makeDashboardPane() {
    QVBoxLayout* column = nullptr;
    QScrollArea* pane = HostSettingsForm::makePane(&column);
    // The weather source settings, only while the saved widget list holds the weather widget.
    auto* weatherHost = new QWidget;
    auto* weatherColumn = new QVBoxLayout(weatherHost);
    weatherColumn->setContentsMargins(0, 0, 0, 0);
    column->insertWidget(column->count() - 1, weatherHost);
    auto showWeather = [this, weatherHost, weatherColumn] {
        const QList<NotchShelfWidget> widgets = NotchShelfPreferences::decodeWidgets(
            m_defaults.stringValue(NotchShelfPreferences::dashboardWidgetsKey));
        const bool pinned = std::any_of(widgets.begin(), widgets.end(), [](const NotchShelfWidget& widget) {
            return widget.kind() == NotchShelfWidget::weather;
        });
        QWidget* current = weatherColumn->count() ? weatherColumn->itemAt(0)->widget() : nullptr;
        if (pinned && !current) {
            QPointer<HostSettingsWindow> self(this);
            auto* section = new QGroupBox(localized(QStringLiteral("날씨")));
            auto* rows = new QVBoxLayout(section);
            rows->addWidget(new ShelfWeatherSettings(
                m_stores.weather,
                [self] {
                    if (self && self->m_callbacks.beginSettingsHandoff)
                        self->m_callbacks.beginSettingsHandoff();
                },
                m_callbacks.weatherGet, m_defaults));
            weatherColumn->addWidget(section);
        } else if (!pinned && current) {
            weatherColumn->removeWidget(current);
            current->deleteLater();
        }
        weatherHost->setVisible(pinned);
    };
    showWeather();
    m_form->onChange(NotchShelfPreferences::dashboardWidgetsKey, weatherHost, showWeather);
    return pane;
}

} // namespace brevold
