/*
 * Ties preference keys to a kind, a default and the raw values they may hold, and reads and writes
 * the store by those rules. Small builders fill the rows of two fixed tables, which are built on
 * first use and then shared. Reading by key and writing both look the key up with forKey first, so
 * a key in neither table is not touched. Reading is lenient and falls back to the default, while
 * writing is strict and refuses what does not fit.
 */
#include "app/settings/model/HostSettingsBindings.h"

#include "app/core/NotchShelfPreferences.h"
#include "app/core/ShelfAdvancedPreferences.h"
#include "app/core/ShelfVocabulary.h"
#include "core/text/BVLanguage.h"
#include "app/notch/NotchBayGeometry.h"
#include "platform/defaults/Defaults.h"

namespace brevold {

namespace {

// The values come from allCases(), so a case added there is accepted by read and write without a
// change here.
template <class Enumeration>
QStringList rawValuesOf() {
    QStringList values;
    for (auto value : Enumeration::allCases())
        values << value.rawValue();
    return values;
}

template <class Columns>
QList<qint64> columnValuesOf() {
    QList<qint64> values;
    for (auto value : Columns::allCases())
        values << value.rawValue();
    return values;
}

using Kind = HostSettingsBinding::Kind;

// The builders fill HostSettingsBinding by position, so they must follow the order of its fields:
// property, key, kind, default, raw values, column values.
HostSettingsBinding flag(const char* property, const char* key, bool fallback) {
    return {QString::fromLatin1(property), QString::fromLatin1(key), Kind::boolean, fallback, {}, {}};
}

// The default stays an invalid QVariant, the mark for none that read returns when nothing is
// stored.
HostSettingsBinding optionalText(const char* property, const char* key) {
    return {QString::fromLatin1(property), QString::fromLatin1(key), Kind::optionalText, {}, {}, {}};
}

HostSettingsBinding optionalFlag(const char* property, const char* key) {
    return {QString::fromLatin1(property), QString::fromLatin1(key), Kind::optionalBoolean, {}, {}, {}};
}

template <class Enumeration>
HostSettingsBinding choice(const char* property, const char* key, Enumeration fallback) {
    return {QString::fromLatin1(property), QString::fromLatin1(key), Kind::enumeration, fallback.rawValue(),
            rawValuesOf<Enumeration>(), {}};
}

// Default and permitted values are both held as qint64, the type that integerValue gives, so read
// can compare them directly.
template <class Columns>
HostSettingsBinding columns(const char* property, const char* key, Columns fallback) {
    return {QString::fromLatin1(property), QString::fromLatin1(key), Kind::columns,
            QVariant::fromValue<qint64>(fallback.rawValue()), {}, columnValuesOf<Columns>()};
}

// A property and its key often differ: "dropEnabled" is stored under "notchBayEnabled". The change
// router and the usage switches spell some of these keys again, so a key renamed only here would
// still be watched by the router but would no longer reach its action.
std::vector<HostSettingsBinding> makeBindings() {
    return {
        choice("language", "bvApplicationLanguage", BVLanguage(BVLanguage::system)),
        flag("showsMenuBarIcon", "showsMenuBarIcon", false),
        flag("dropEnabled", "notchBayEnabled", true),
        flag("nativeEnabled", "nativeActivityEnabled", false),
        choice("openingScreen", "shelfOpeningScreen", ShelfOpeningScreen(ShelfOpeningScreen::last)),
        choice("hoverPlacement", "shelfHoverPlacement", ShelfHoverPlacement(ShelfHoverPlacement::notch)),
        flag("openingHaptics", "shelfOpeningHaptics", true),
        choice("density", "shelfDensity", NotchShelfDensity(NotchShelfDensity::comfortable)),
        choice("theme", "shelfTheme", NotchShelfTheme(NotchShelfTheme::rivoze)),
        choice("accent", "shelfAccent", NotchShelfAccent(NotchShelfAccent::system)),
        choice("musicPlayer", "shelfMusicPlayer", ShelfMusicPlayer(ShelfMusicPlayer::appleMusic)),
        optionalText("toolPreference", "shelfControlTools"),
        optionalText("legacyTools", "shelfFavoriteTools"),
        optionalText("lastSampledColor", "shelfLastSampledColor"),
        optionalText("widgetPreference", "shelfDashboardWidgets"),
        columns("homeColumns", "shelfHomeColumns", NotchShelfHomeColumns(NotchShelfHomeColumns::two)),
        columns("toolColumns", "shelfToolColumns", NotchShelfToolColumns(NotchShelfToolColumns::three)),
        flag("showsToolFinder", "shelfShowsToolFinder", true),
        flag("packingListEnabled", "shelfPackingListEnabled", false),
        flag("mapEnabled", "shelfMapEnabled", false),
        flag("askAIEnabled", "shelfAskAIEnabled", false),
        flag("photoWidgetsEnabled", "shelfPhotoWidgetsEnabled", false),
        optionalFlag("usageTabOverride", "showAIUsageTab"),
        optionalFlag("codexVisibilityOverride", "showCodexInShelf"),
        optionalFlag("claudeVisibilityOverride", "showClaudeInShelf"),
        optionalFlag("antigravityVisibilityOverride", "showAntigravityInShelf"),
    };
}

// "shelfOpeningHapticEnabled" is a separate key from "shelfOpeningHaptics" in the main table;
// changing one leaves the other as it is.
std::vector<HostSettingsBinding> makeSectionBindings() {
    return {
        choice("sensitivity", "shelfHoverSensitivity", ShelfHoverSensitivity(ShelfHoverSensitivity::standard)),
        choice("closeDelay", "shelfCloseDelay", ShelfCloseDelay(ShelfCloseDelay::standard)),
        flag("openingFeedback", "shelfOpeningHapticEnabled", true),
        flag("dragFeedback", "shelfFileDragHapticEnabled", true),
    };
}

} // namespace

namespace HostSettingsBindings {

// The local static is built once, at the first call, which C++ makes thread-safe. The table does
// not change afterwards, so references to it and the pointers from forKey stay valid while the
// program runs.
const std::vector<HostSettingsBinding>& all() {
    static const std::vector<HostSettingsBinding> bindings = makeBindings();
    return bindings;
}

const std::vector<HostSettingsBinding>& sectionBindings() {
    static const std::vector<HostSettingsBinding> bindings = makeSectionBindings();
    return bindings;
}

// Scans the main table first, then the section table, with a case-sensitive match. The pointer
// refers into a table, so the caller must not delete it.
const HostSettingsBinding* forKey(const QString& key) {
    for (const auto* list : {&all(), &sectionBindings()})
        for (const HostSettingsBinding& binding : *list)
            if (binding.key == key)
                return &binding;
    return nullptr;
}

QVariant read(const Defaults& defaults, const HostSettingsBinding& binding) {
    switch (binding.kind) {
    case Kind::boolean:
        // The default applies only when the store yields no Bool; a stored false stays false.
        return defaults.boolValue(binding.key).value_or(binding.defaultValue.toBool());
    case Kind::enumeration: {
        const std::optional<QString> raw = defaults.stringValue(binding.key);
        // A stored text outside rawValues reads as the default, but stays in the store until
        // something writes the key.
        return raw && binding.rawValues.contains(*raw) ? *raw : binding.defaultValue.toString();
    }
    case Kind::columns: {
        const std::optional<qint64> raw = defaults.integerValue(binding.key);
        return QVariant::fromValue<qint64>(raw && binding.columnValues.contains(*raw)
                                               ? *raw
                                               : binding.defaultValue.toLongLong());
    }
    case Kind::optionalText:
        // A text that is present but empty comes back as a valid QVariant, which keeps it apart
        // from no text.
        if (const std::optional<QString> text = defaults.stringValue(binding.key))
            return *text;
        return {};
    case Kind::optionalBoolean:
        if (const std::optional<bool> value = defaults.boolValue(binding.key))
            return *value;
        return {};
    }
    return {};
}

// An unbound key and an unset optional key both give an invalid QVariant; a caller that must tell
// them apart has to ask forKey.
QVariant read(const Defaults& defaults, const QString& key) {
    const HostSettingsBinding* binding = forKey(key);
    return binding ? read(defaults, *binding) : QVariant();
}

bool write(Defaults& defaults, const QString& key, const QVariant& value) {
    const HostSettingsBinding* binding = forKey(key);
    if (!binding)
        return false;
    const bool optional = binding->kind == Kind::optionalText || binding->kind == Kind::optionalBoolean;
    // None is handled before the type checks, which would refuse it for every kind. A kind with a
    // default refuses it; for an optional kind the key is removed, and the result is true even if
    // nothing was stored.
    if (!value.isValid()) {
        if (!optional)
            return false;
        defaults.remove(key);
        return true;
    }
    switch (binding->kind) {
    case Kind::boolean:
    case Kind::optionalBoolean:
        // The exact type is required because toBool() would also convert numbers and text, so 1 or
        // "true" is refused here.
        if (value.typeId() != QMetaType::Bool)
            return false;
        return defaults.setValue(key, value.toBool());
    case Kind::enumeration:
        if (value.typeId() != QMetaType::QString || !binding->rawValues.contains(value.toString()))
            return false;
        return defaults.setValue(key, value.toString());
    case Kind::optionalText:
        if (value.typeId() != QMetaType::QString)
            return false;
        return defaults.setValue(key, value.toString());
    case Kind::columns: {
        bool ok = false;
        const qint64 count = value.toLongLong(&ok);
        // toLongLong() also converts text and Bool: "3" would give 3 and true would give 1, both
        // with ok set, so these types are ruled out by name. Other numeric types such as int may
        // pass, and the count is stored as qint64.
        if (!ok || value.typeId() == QMetaType::QString || value.typeId() == QMetaType::Bool ||
            !binding->columnValues.contains(count))
            return false;
        return defaults.setValue(key, QVariant::fromValue<qint64>(count));
    }
    }
    return false;
}

} // namespace HostSettingsBindings

} // namespace brevold
