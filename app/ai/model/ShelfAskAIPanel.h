#pragma once

// Every decision of the Ask AI panel, without a screen: whether a question may be asked, how it
// is answered, what the content shows, and when the shelf must stay open around the tool.

#include "app/ai/model/OnDeviceModel.h"
#include "app/ai/model/ShelfAskAIFailure.h"
#include "app/ai/model/ShelfAskAIPreferences.h"
#include "app/ai/model/ShelfAskAIService.h"
#include "app/ai/model/ShelfAskAITask.h"
#include "app/ai/model/ShelfLanguageRequest.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace brevold {

class Defaults;
class Pasteboard;
class TimeoutScheduler;
class TimerHandle;

// What holds the shelf open: a question being answered, or a result on screen.
struct ShelfAskAIRetainedWork {
    enum class Kind { pending, presentedResult };
    Kind kind;
    QUuid id;
    bool operator==(const ShelfAskAIRetainedWork&) const = default;
};

struct ShelfAskAIVisibleProblem {
    QString message;
    ShelfLanguageRecovery recovery;
};

class ShelfAskAIPanel : public QObject {
    Q_OBJECT
public:
    using AnswerFunction = std::function<ShelfAskAITask(const ShelfAskAIService::Prompt&, const ShelfAskAIConnection&,
                                                        QObject* receiver,
                                                        std::function<void(ShelfAskAIService::AnswerResult)> done)>;
    struct Host {
        std::function<void()> openConnections;
        std::function<void(bool)> keepVisible;
    };
    struct Services {
        Defaults* defaults;
        OnDeviceModel* onDeviceModel;
        TimeoutScheduler* scheduler; // counts on the continuous clock
        AnswerFunction answerQuestion;
        Pasteboard* pasteboard;
    };
    static constexpr double defaultResultVisibilityGrace = 24;
    static constexpr double initialContentHeight = 93;

    ShelfAskAIPanel(Host host, Services services, double resultVisibilityGrace = defaultResultVisibilityGrace,
                    QObject* parent = nullptr);
    ~ShelfAskAIPanel() override;

    // The services the app uses: the system's model, keychain, HTTP client and pasteboard.
    static AnswerFunction defaultAnswerQuestion();

    ShelfLanguageRequest& request() { return m_request; }
    const ShelfLanguageRequest& request() const { return m_request; }
    ShelfAskAIPreferences& preferences() { return m_preferences; }
    bool showsCancellation() const { return m_showsCancellation; }
    bool isAnswering() const { return m_request.submission().has_value(); }

    std::optional<QString> readinessProblem() const;
    std::optional<QString> inputLimitProblem() const;
    std::optional<ShelfAskAIVisibleProblem> visibleProblem() const;
    std::optional<ShelfAskAIRetainedWork> retainedWork() const;

    void submit();
    void cancel();
    void copyAnswer();
    void newQuestion();
    void openConnections();

    // The panel appeared (first time) / disappeared; the application became active.
    void appear();
    void disappear();
    void applicationBecameActive();

signals:
    // Anything shown changed.
    void changed();
    // A text for assistive technologies.
    void announcement(const QString& text);
    // The question editor should take the keyboard.
    void focusQuestion();

private:
    struct Snapshot {
        std::optional<ShelfAskAIConnection> connection;
        QString context;
        QString instructions;
        std::optional<QString> readinessProblem;
    };
    Snapshot snapshot() const;
    void discardRequest();
    void settingsChanged();
    void submissionChanged();
    void updateRetainedWork();
    void setShowsCancellation(bool value);

    Host m_host;
    Services m_services;
    double m_grace;
    ShelfLanguageRequest m_request;
    ShelfAskAIPreferences m_preferences;
    OnDeviceAvailability m_appleAvailability;
    bool m_showsCancellation = false;
    bool m_appeared = false;
    Snapshot m_snapshot;
    std::optional<QUuid> m_answerKey;
    ShelfAskAITask m_answerTask;
    std::optional<std::optional<ShelfAskAIRetainedWork>> m_retainKey; // outer: never run yet
    std::shared_ptr<TimerHandle> m_graceTimer;
};

} // namespace brevold
