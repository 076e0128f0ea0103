/*
 * Keeps a snapshot of the bound preferences and turns a change in the store into the app action
 * for its key. The constructor fills the snapshot and then connects to the store. Each queued
 * notice reaches keyChanged, which reads the value again and stops if the snapshot already holds
 * it; otherwise it updates the snapshot, emits valueChanged and calls route. The store is held by
 * reference and must outlive the router.
 */
#include "app/settings/model/HostSettingsChangeRouter.h"

#include "core/text/Localization.h"
#include "app/settings/model/HostSettingsBindings.h"
#include "platform/defaults/Defaults.h"

namespace brevold {

namespace {

// Lists the keys that need a refresh and nothing else; "shelfPackingListEnabled" is absent because
// route gives it a branch of its own.
bool refreshesShelf(const QString& key) {
    static const QStringList keys{
        QStringLiteral("notchBayEnabled"),        QStringLiteral("shelfHoverPlacement"),
        QStringLiteral("shelfOpeningHaptics"),    QStringLiteral("shelfDensity"),
        QStringLiteral("shelfTheme"),             QStringLiteral("shelfAccent"),
        QStringLiteral("shelfMusicPlayer"),       QStringLiteral("shelfControlTools"),
        QStringLiteral("shelfDashboardWidgets"),  QStringLiteral("shelfHomeColumns"),
        QStringLiteral("shelfToolColumns"),       QStringLiteral("shelfShowsToolFinder"),
        QStringLiteral("shelfMapEnabled"),        QStringLiteral("shelfAskAIEnabled"),
        QStringLiteral("shelfPhotoWidgetsEnabled"), QStringLiteral("showAIUsageTab"),
        QStringLiteral("showCodexInShelf"),       QStringLiteral("showClaudeInShelf"),
        QStringLiteral("showAntigravityInShelf"),
    };
    return keys.contains(key);
}

// Calling an empty std::function throws, so an action that was not supplied is skipped.
void call(const std::function<void()>& action) {
    if (action)
        action();
}

} // namespace

HostSettingsChangeRouter::HostSettingsChangeRouter(Defaults& defaults, Actions actions, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_actions(std::move(actions)) {
    // Both tables are needed here, since keyChanged ignores a key without an entry.
    for (const auto* list : {&HostSettingsBindings::all(), &HostSettingsBindings::sectionBindings()})
        for (const HostSettingsBinding& binding : *list)
            m_values.insert(binding.key, HostSettingsBindings::read(defaults, binding));
    // Because the notice is queued, keyChanged sees the value at delivery, not at the write. If a
    // key goes from A to B and back to A before the event loop runs, both notices find A and
    // nothing is emitted.
    connect(&defaults, &Defaults::changed, this, &HostSettingsChangeRouter::keyChanged, Qt::QueuedConnection);
}

void HostSettingsChangeRouter::keyChanged(const QString& key) {
    const auto known = m_values.find(key);
    if (known == m_values.end())
        return;
    const QVariant value = HostSettingsBindings::read(m_defaults, key);
    // Validity is compared too, so that a change between none and a stored value counts as a
    // change.
    if (value == *known && value.isValid() == known->isValid())
        return;
    *known = value;
    // The snapshot is already updated, so a slot that leads back here with the same value stops at
    // the comparison above.
    emit valueChanged(key);
    route(key, value);
}

void HostSettingsChangeRouter::route(const QString& key, const QVariant& value) {
    if (key == BVLanguage::defaultsKey) {
        if (m_actions.post)
            m_actions.post(NotificationName::languageDidChange);
    } else if (key == QLatin1String("showsMenuBarIcon")) {
        if (m_actions.post)
            m_actions.post(NotificationName::menuBarVisibilityDidChange);
    } else if (key == QLatin1String("shelfPackingListEnabled")) {
        if (!value.toBool())
            call(m_actions.closePackingListSheet);
        call(m_actions.refreshDrop);
    } else if (key == QLatin1String("nativeActivityEnabled")) {
        call(m_actions.reloadNativeActivityPreference);
    } else if (refreshesShelf(key)) {
        call(m_actions.refreshDrop);
    }
}

} // namespace brevold
