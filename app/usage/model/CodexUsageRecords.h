#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <variant>

// One reading of the user's Codex plan limits as it travels through the usage monitor. Dates are
// seconds since 2001-01-01 UTC; values that arrive as Unix seconds are converted on the way in.
namespace brevold {

// One window as shown.
struct CodexUsageWindow {
    double usedPercent = 0;
    std::optional<double> resetsAt;
    bool isStale = false;

    double remainingPercent() const { return 100.0 - usedPercent; }
    bool operator==(const CodexUsageWindow&) const = default;
};

// A reading as shown at one moment; at least one window is present.
struct CodexUsageSnapshot {
    std::optional<CodexUsageWindow> fiveHour;
    std::optional<CodexUsageWindow> weekly;
    double observedAt = 0;
    std::optional<QString> warning;  // untranslated Korean

    bool isOutdated(double now) const;
    bool operator==(const CodexUsageSnapshot&) const = default;
};

// A validated reading as stored.
class CodexUsageMeasurement {
public:
    enum class Duration { fiveHour = 300, weekly = 10080 };

    struct Window {
        double usedPercent = 0;
        std::optional<double> resetsAt;
        bool operator==(const Window&) const = default;
    };

    // One window of the live record.
    struct ReportedWindow {
        double usedPercent = 0;
        std::optional<std::int64_t> resetsAt;  // Unix seconds
    };

    // The rate-limits record of one session-log line.
    struct Event {
        struct Limits {
            struct Window {
                double usedPercent = 0;
                std::int64_t windowMinutes = 0;
                std::optional<std::int64_t> resetsAt;  // Unix seconds
            };
            std::optional<QString> id;
            std::optional<Window> primary;
            std::optional<Window> secondary;
        };
    };

    CodexUsageMeasurement() = default;
    CodexUsageMeasurement(const Event::Limits& limits, double observedAt);
    CodexUsageMeasurement(const std::optional<ReportedWindow>& fiveHour, const std::optional<ReportedWindow>& weekly,
                          double observedAt);

    double observedAt() const { return m_observedAt; }
    const std::map<Duration, Window>& windows() const { return m_windows; }
    bool hasWindows() const { return !m_windows.empty(); }

    // None when there is no window. Every window is stale under a warning, 1800 s after the
    // observation, or once its reset has come.
    std::optional<CodexUsageSnapshot> snapshot(double now, const std::optional<QString>& warning) const;

    bool operator==(const CodexUsageMeasurement&) const = default;

private:
    void offer(Duration duration, double usedPercent, std::optional<std::int64_t> resetsAt);

    double m_observedAt = 0;
    std::map<Duration, Window> m_windows;
};

// What the Codex store publishes.
class CodexUsageState {
public:
    enum class Kind { available, unavailable, disconnected, loading };

    static CodexUsageState available(const CodexUsageSnapshot& snapshot) { return CodexUsageState(snapshot); }
    static CodexUsageState unavailable(const QString& text) { return CodexUsageState(text); }
    static CodexUsageState disconnected() { return CodexUsageState(Kind::disconnected); }
    static CodexUsageState loading() { return CodexUsageState(Kind::loading); }

    Kind kind() const { return m_kind; }
    const CodexUsageSnapshot* snapshot() const { return std::get_if<CodexUsageSnapshot>(&m_payload); }
    const QString* text() const { return std::get_if<QString>(&m_payload); }

    bool operator==(const CodexUsageState&) const = default;

private:
    explicit CodexUsageState(Kind kind) : m_kind(kind) {}
    explicit CodexUsageState(const CodexUsageSnapshot& s) : m_kind(Kind::available), m_payload(s) {}
    explicit CodexUsageState(const QString& t) : m_kind(Kind::unavailable), m_payload(t) {}

    Kind m_kind;
    std::variant<std::monostate, CodexUsageSnapshot, QString> m_payload;
};

// Unix seconds to seconds since 2001-01-01.
double referenceSecondsFromUnix(double unixSeconds);

} // namespace brevold
