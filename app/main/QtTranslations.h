#pragma once

namespace brevold {

// Qt's own texts (the file dialog's labels, standard buttons, the line edit's menu) in the app's
// language: loads Qt's base translation for the resolved language and replaces the one loaded
// before. English needs none. Main thread only.
void applyQtTranslations();

} // namespace brevold
