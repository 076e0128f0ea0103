#include "app/tools/model/ShelfPrompterModel.h"

#include "platform/defaults/Defaults.h"

#include <algorithm>
#include <cmath>

namespace brevold {

ShelfPrompterModel::ShelfPrompterModel(Defaults& defaults, std::function<void(bool)> readingChanged, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_readingChanged(std::move(readingChanged)) {}

QString ShelfPrompterModel::script() const {
    return m_defaults.stringValue(scriptKey).value_or(QString());
}

void ShelfPrompterModel::setScript(const QString& text) {
    if (text == script())
        return;
    m_defaults.setValue(scriptKey, text);
    emit changed();
}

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
    if (std::abs(geometry.position - m_offset) > handScrollTolerance)
        m_offset = geometry.position;
    const double elapsed = std::min(now - m_lastTime, maximumStep);
    m_lastTime = now;
    m_offset = std::min(m_offset + speed * elapsed, maximum);
    ended = m_offset >= maximum;
    return m_offset;
}

double ScriptScrollerMotion::untilNextStep() const {
    const double longest = maximumStep / 2;
    if (!(speed > 0))
        return longest;
    // The shown position, rounded to the nearest point, changes where the offset passes the next
    // half point.
    const double next = std::floor(m_offset + 0.5) + 0.5;
    return std::clamp((next - m_offset) / speed, 0.0, longest);
}

} // namespace brevold
