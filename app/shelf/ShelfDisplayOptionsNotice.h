#pragma once

#include <QObject>

namespace brevold {

// Tells the shelf's surfaces that the desktop's motion or contrast setting changed while the app
// runs, so that a view that reads the default display options (NotchShelfView's) shows them again
// at once. The notch controller announces; views follow. Main thread only.
class ShelfDisplayOptionsNotice : public QObject {
    Q_OBJECT
public:
    static ShelfDisplayOptionsNotice& shared();
    void announce() { emit changed(); }

signals:
    void changed();

private:
    ShelfDisplayOptionsNotice() = default;
};

} // namespace brevold
