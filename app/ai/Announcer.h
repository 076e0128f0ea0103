#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace brevold {

// Speaks a text to assistive technologies (an AT-SPI alert).
class Announcer {
public:
    virtual ~Announcer() = default;
    virtual void announce(QWidget* source, const QString& text) = 0;
    static Announcer& system();
};

class RecordingAnnouncer final : public Announcer {
public:
    void announce(QWidget*, const QString& text) override { texts << text; }
    QStringList texts;
};

} // namespace brevold
