// A window hosting the three settings sections of the language tools, for trying them by hand
// until the settings window embeds them. Not part of the app.

#include "app/ai/ShelfAskAISettings.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    using namespace brevold;
    QScrollArea window;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(new ShelfAskAILabSettings(Defaults::standard(), [] {}, [] {}));
    layout->addWidget(ShelfTranslationConnectionSettings::makeStandard());
    layout->addWidget(ShelfAskAIConnectionSettings::makeStandard());
    window.setWidget(content);
    window.setWidgetResizable(true);
    window.resize(560, 800);
    window.show();
    return app.exec();
}
