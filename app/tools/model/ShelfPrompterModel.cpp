/*
 * Keeps the teleprompter's script, speed and reading mode, and computes the scroll position for
 * each frame. An edit is kept in memory first and then offered to the preferences, whose answer
 * decides which save problem is shown; later write outcomes can raise or clear the disk problem.
 * The motion class is independent of the model: start() sets its time and offset, advance() moves
 * them on, and untilNextStep() tells how long the next frame can wait.
 */
#include "app/tools/model/ShelfPrompterModel.h"

#include "core/text/Localization.h"
#include "platform/defaults/Defaults.h"

#include <algorithm>
#include <cmath>

namespace brevold {

ShelfPrompterModel::ShelfPrompterModel(Defaults& defaults, std::function<void(bool)> readingChanged, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_readingChanged(std::move(readingChanged)),
      m_script(defaults.stringValue(scriptKey).value_or(QString())) {
    // Queued, so an outcome signalled during trySetValue() arrives after setScript() has set its
    // own problem.
    connect(&m_defaults, &Defaults::writeOutcomeChanged, this, &ShelfPrompterModel::writeOutcomeChanged,
            Qt::QueuedConnection);
}

void ShelfPrompterModel::setScript(const QString& text) {
    if (text == m_script)
        return;
    m_script = text;
    m_edited = true;
    // A refused script is offered again at each edit, so the first one that fits is saved.
    switch (m_defaults.trySetValue(scriptKey, text)) {
    case Defaults::SetResult::stored:
        // `stored` means the preferences accepted the value; whether it reached the disk is asked
        // separately.
        m_problem = m_defaults.lastWriteSucceeded() ? Problem::none : Problem::notWritten;
        break;
    case Defaults::SetResult::storeFull:
        m_problem = Problem::storeFull;
        break;
    default:
        m_problem = Problem::tooLong;
        break;
    }
    emit changed();
}

std::optional<QString> ShelfPrompterModel::saveProblem() const {
    switch (m_problem) {
    case Problem::none:
        return std::nullopt;
    case Problem::tooLong:
        return localized(QStringLiteral("대본이 너무 길어 저장하지 못했습니다. 대본을 줄이면 다시 저장됩니다."));
    case Problem::storeFull:
        return localized(QStringLiteral("설정 파일에 남은 공간이 없어 대본을 저장하지 못했습니다. 대본이나 메모를 줄이면 다시 저장됩니다."));
    case Problem::notWritten:
        return localized(QStringLiteral("대본을 디스크에 저장하지 못했습니다. 설정 폴더에 쓸 수 있는지 확인하세요."));
    }
    return std::nullopt;
}

// A script refused for its length or for lack of room keeps that problem whatever the outcome,
// since a successful write did not include it.
void ShelfPrompterModel::writeOutcomeChanged(bool succeeded) {
    // Only what this panel set is reported: a failure before any edit here concerns other
    // preferences, and a later success saved the script too.
    if (succeeded && m_problem == Problem::notWritten)
        m_problem = Problem::none;
    else if (!succeeded && m_problem == Problem::none && m_edited)
        m_problem = Problem::notWritten;
    else
        return;
    emit changed();
}

// Falls back to the default for a missing value and also for a stored NaN or infinity, which would
// otherwise reach the label's integer conversion.
double ShelfPrompterModel::speed() const {
    const double stored = m_defaults.doubleValue(speedKey).value_or(defaultSpeed);
    return std::isfinite(stored) ? stored : defaultSpeed;
}

void ShelfPrompterModel::setSpeed(double speed) {
    if (speed == this->speed())
        return;
    m_defaults.setValue(speedKey, speed);
    emit changed();
}

QString ShelfPrompterModel::speedLabel() const {
    return QStringLiteral("%1 pt/s").arg(static_cast<long long>(std::trunc(speed())));
}

// A script of blanks alone cannot be read, yet editsOnShow() counts it as present and leaves the
// keyboard alone.
bool ShelfPrompterModel::canStartReading() const {
    return !script().trimmed().isEmpty();
}

bool ShelfPrompterModel::editsOnShow() const {
    return script().isEmpty();
}

void ShelfPrompterModel::startReading() {
    if (!canStartReading())
        return;
    m_reading = true;
    m_playing = true;
    emit changed();
    if (m_readingChanged)
        m_readingChanged(true);
}

void ShelfPrompterModel::editScript() {
    m_playing = false;
    m_reading = false;
    emit changed();
    if (m_readingChanged)
        m_readingChanged(false);
    emit focusEditor();
}

void ShelfPrompterModel::togglePlaying() {
    m_playing = !m_playing;
    emit changed();
}

void ShelfPrompterModel::requestRestart() {
    // A counter instead of a flag, so that two requests in a row are still seen as two changes.
    ++m_restart;
    emit changed();
}

void ShelfPrompterModel::stopPlaying() {
    if (!m_playing)
        return;
    m_playing = false;
    emit changed();
}

double ScriptScrollerMotion::start(double now, const Geometry& geometry) {
    double position = geometry.position;
    // With a document of 1000 and a visible height of 400, playing from 599 or beyond begins at
    // the top. A script shorter than the view gives a negative limit, so it starts at the top too.
    if (position >= geometry.document - geometry.visible - 1)
        position = scrollToTop();
    m_lastTime = now;
    m_offset = position;
    return position;
}

double ScriptScrollerMotion::scrollToTop() {
    m_offset = 0;
    return 0;
}

double ScriptScrollerMotion::advance(double now, const Geometry& geometry, bool& ended) {
    const double maximum = std::max(geometry.document - geometry.visible, 0.0);
    // The view shows whole points while the offset keeps fractions, so a small difference is
    // rounding and must not replace the offset; a larger one means the user scrolled, and motion
    // goes on from there.
    if (std::abs(geometry.position - m_offset) > handScrollTolerance)
        m_offset = geometry.position;
    // Caps the jump after a stall: at speed 32, a pause of 3 seconds moves the script 3.2 points,
    // not 96.
    const double elapsed = std::min(now - m_lastTime, maximumStep);
    m_lastTime = now;
    m_offset = std::min(m_offset + speed * elapsed, maximum);
    ended = m_offset >= maximum;
    return m_offset;
}

double ScriptScrollerMotion::untilNextStep() const {
    // Half the cap keeps a normal wait below the limit in advance(), where time beyond it would be
    // lost.
    const double longest = maximumStep / 2;
    if (!(speed > 0))
        return longest;
    // The shown position, rounded to the nearest point, changes where the offset passes the next
    // half point.
    const double next = std::floor(m_offset + 0.5) + 0.5;
    // From offset 10.2 the next change is at 10.5, so speed 32 waits about 0.009 s. From 10.5 it
    // is at 11.5, and speed 12 would need 0.083 s, which is cut to 0.05.
    return std::clamp((next - m_offset) / speed, 0.0, longest);
}

} // namespace brevold
