#pragma once

// Per-test stand-ins for the process-wide stores the app core reads: the standard defaults and the
// system's languages and region.

#include "platform/defaults/Defaults.h"
#include "platform/locale/SystemLocale.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace brevold::test {

// Installs a fresh standard store (in memory, or in the given file) for the scope.
class ScopedStandardDefaults {
public:
    explicit ScopedStandardDefaults(const QString& path = {})
        : m_store(std::make_shared<Defaults>(path)), m_previous(Defaults::setStandard(m_store)) {}
    ~ScopedStandardDefaults() { Defaults::setStandard(m_previous); }
    ScopedStandardDefaults(const ScopedStandardDefaults&) = delete;
    ScopedStandardDefaults& operator=(const ScopedStandardDefaults&) = delete;

    Defaults& operator*() const { return *m_store; }
    Defaults* operator->() const { return m_store.get(); }

private:
    std::shared_ptr<Defaults> m_store;
    std::shared_ptr<Defaults> m_previous;
};

// Installs fixed preferred languages and format region for the scope.
class ScopedSystemLocale {
public:
    ScopedSystemLocale(const QStringList& languages, const QString& formatIdentifier)
        : m_previous(SystemLocale::setCurrent(std::make_shared<FixedLocale>(languages, formatIdentifier))) {}
    ~ScopedSystemLocale() { SystemLocale::setCurrent(m_previous); }
    ScopedSystemLocale(const ScopedSystemLocale&) = delete;
    ScopedSystemLocale& operator=(const ScopedSystemLocale&) = delete;

private:
    std::shared_ptr<const SystemLocale> m_previous;
};

} // namespace brevold::test
