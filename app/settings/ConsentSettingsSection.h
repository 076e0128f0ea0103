#pragma once

#include "platform/consent/ConsentStore.h"

#include <QPointer>
#include <QString>

#include <optional>

class QGroupBox;
class QVBoxLayout;

namespace brevold {

// The connections pane's "권한" section: the answer Brevold keeps for each kind it asks about
// (calendar, reminders, location, camera) and, for a refused kind, "다시 허용…", which forgets the
// refusal and asks the user again at once. It follows the store, so an answer given anywhere (or
// a reset from the command line) shows here. Main thread only.
namespace ConsentSettingsSection {

// The kind's title ("캘린더", "미리 알림", "위치", "카메라"), looked up.
QString kindTitle(ConsentKind kind);
// The answer as the row shows it, looked up. A restricted calendar or reminders kind reads as
// "no calendar folder": that is the only way they are restricted here.
QString statusText(ConsentStatus status, std::optional<ConsentKind> kind = std::nullopt);

// Forgets a refusal and asks again; `done` gets whether access is now allowed.
void allowAgain(ConsentStore& store, ConsentKind kind, std::function<void(bool)> done = {});

// Adds the section to a pane's column; no store: nothing is added.
QGroupBox* add(QVBoxLayout* column, ConsentStore* store);

} // namespace ConsentSettingsSection

} // namespace brevold
