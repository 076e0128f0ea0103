#pragma once

// The teleprompter's rules: the stored script and speed, the editing and reading modes, and the
// motion of the scrolling script on each display frame.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace brevold {

class Defaults;

class ShelfPrompterModel : public QObject {
    Q_OBJECT
public:
    static inline const QString scriptKey = QStringLiteral("shelfPrompterScript");
    static inline const QString speedKey = QStringLiteral("shelfPrompterSpeed");
    static constexpr double defaultSpeed = 32;
    static constexpr double minimumSpeed = 12;
    static constexpr double maximumSpeed = 84;
    static constexpr double speedStep = 2;

    // `readingChanged` is told true when reading starts and false when the user goes back to
    // editing.
    ShelfPrompterModel(Defaults& defaults, std::function<void(bool)> readingChanged, QObject* parent = nullptr);

    // The script as last typed (the stored one until the first edit).
    const QString& script() const { return m_script; }
    // Stores the script; one the preferences refuse stays here (the editor keeps it) and
    // `saveProblem` tells why until a later edit is stored.
    void setScript(const QString& text);
    // Why the script as typed is not saved, while it is not (looked-up text).
    std::optional<QString> saveProblem() const;
    double speed() const;
    void setSpeed(double speed);
    // The whole points per second and " pt/s".
    QString speedLabel() const;

    bool reading() const { return m_reading; }
    bool playing() const { return m_playing; }
    int restart() const { return m_restart; }
    bool canStartReading() const;
    // Whether the editor takes the keyboard when the panel is shown: only for an empty script.
    bool editsOnShow() const;

    // "읽기 시작": reading and playing.
    void startReading();
    // "대본 편집": back to the editor, which takes the keyboard.
    void editScript();
    void togglePlaying();
    // "처음으로".
    void requestRestart();
    // The script scrolled to its end, or the panel left the screen.
    void stopPlaying();

signals:
    void changed();
    // The editor should take the keyboard.
    void focusEditor();

private:
    void writeOutcomeChanged(bool succeeded);

    enum class Problem { none, tooLong, storeFull, notWritten };

    Defaults& m_defaults;
    std::function<void(bool)> m_readingChanged;
    QString m_script;
    Problem m_problem = Problem::none;
    bool m_edited = false; // the script was set through this model
    bool m_reading = false;
    bool m_playing = false;
    int m_restart = 0;
};

// The scrolling script's position, moved by elapsed time. Coordinates are points from the top of
// the script; `document` and `visible` are the heights of the script and of the visible area.
class ScriptScrollerMotion {
public:
    struct Geometry {
        double position = 0; // where the view is scrolled now
        double document = 0;
        double visible = 0;
    };

    // Playing starts (or resumes) at `now`: from the top when within a point of the end,
    // otherwise from where the view is. Returns the position to scroll to.
    double start(double now, const Geometry& geometry);
    // Back to the top (a restart request); returns 0.
    double scrollToTop();
    // One display frame. Returns the new position; `ended` tells that the end was reached, which
    // stops the frames.
    double advance(double now, const Geometry& geometry, bool& ended);

    // Seconds from the last frame until the position, rounded to whole points as the view shows
    // it, changes: frames before that would draw the same picture. At most half the step cap.
    double untilNextStep() const;

    double speed = 32;
    double offset() const { return m_offset; }
    double lastTime() const { return m_lastTime; }

    static constexpr double maximumStep = 0.1; // seconds
    static constexpr double handScrollTolerance = 1;

private:
    double m_lastTime = 0;
    double m_offset = 0;
};

} // namespace brevold
