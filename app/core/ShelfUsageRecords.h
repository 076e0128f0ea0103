#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace brevold {

// One quota line: the window's label ("5시간", "주간" or a provider's own name), the percent left
// (not clamped here; the usage page clamps it when it shows it) and the optional group.
struct NotchShelfLimit {
    QString period;
    qint64 remaining = 0;
    std::optional<QString> group;

    bool operator==(const NotchShelfLimit&) const = default;
};

// The Codex quota as the shelf shows it.
class NotchCodexUsage {
public:
    enum class Kind { ready, disconnected, loading, unavailable };
    using enum Kind;

    NotchCodexUsage(Kind kind = disconnected) : m_kind(kind) {} // `ready` made this way has no readings
    static NotchCodexUsage makeReady(std::optional<qint64> fiveHourRemaining, std::optional<qint64> weeklyRemaining,
                                     const QDateTime& observedAt, bool isStale) {
        NotchCodexUsage usage(ready);
        usage.m_fiveHourRemaining = fiveHourRemaining;
        usage.m_weeklyRemaining = weeklyRemaining;
        usage.m_observedAt = observedAt;
        usage.m_isStale = isStale;
        return usage;
    }

    Kind kind() const { return m_kind; }
    // The reading (`ready` only): percent of each window left, when it was observed, outdated.
    std::optional<qint64> fiveHourRemaining() const { return m_fiveHourRemaining; }
    std::optional<qint64> weeklyRemaining() const { return m_weeklyRemaining; }
    QDateTime observedAt() const { return m_observedAt; }
    bool isStale() const { return m_isStale; }

    bool operator==(const NotchCodexUsage&) const = default;

private:
    Kind m_kind;
    std::optional<qint64> m_fiveHourRemaining;
    std::optional<qint64> m_weeklyRemaining;
    QDateTime m_observedAt;
    bool m_isStale = false;
};

// A provider's quota: a status line only (a Korean source text, looked up when shown), or the
// quota lines in display order with whether the reading is outdated.
class NotchShelfProviderUsage {
public:
    enum class Kind { status, ready };
    using enum Kind;

    static NotchShelfProviderUsage makeStatus(const QString& text) {
        NotchShelfProviderUsage usage(status);
        usage.m_text = text;
        return usage;
    }
    static NotchShelfProviderUsage makeReady(const QList<NotchShelfLimit>& limits, bool isStale) {
        NotchShelfProviderUsage usage(ready);
        usage.m_limits = limits;
        usage.m_isStale = isStale;
        return usage;
    }

    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }                       // `status`
    QList<NotchShelfLimit> limits() const { return m_limits; }    // `ready`
    bool isStale() const { return m_isStale; }                    // `ready`

    bool operator==(const NotchShelfProviderUsage&) const = default;

private:
    explicit NotchShelfProviderUsage(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QString m_text;
    QList<NotchShelfLimit> m_limits;
    bool m_isStale = false;
};

} // namespace brevold
