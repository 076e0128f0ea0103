#pragma once

// The AI usage page: one row per shown provider with its mark, name and up to two remaining-quota
// figures, or a status text that leads to the provider's details; a caption and a details button
// head the list. The same view is the inline usage summary the notch controller shows.

#include "app/core/NotchShelfState.h"
#include "app/shelf/ShelfPages.h"

#include <QColor>
#include <QMarginsF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <map>

namespace brevold {

class ShelfControl;
class ShelfTextLabel;

// The remaining percentage followed by the small " 남음", right-aligned.
class ShelfUsageAmount : public QWidget {
    Q_OBJECT

public:
    explicit ShelfUsageAmount(QWidget* parent = nullptr);
    void setTexts(const QString& amount, const QString& suffix, bool stale);
    QString amount() const { return m_amount; }
    QString suffix() const { return m_suffix; }
    bool isStale() const { return m_stale; }
    // True when the amount and its suffix are wider than the view.
    bool isTruncated() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_amount;
    QString m_suffix;
    bool m_stale = false;
};

// One quota figure: the period above the amount.
class ShelfUsageMetric : public QWidget {
    Q_OBJECT

public:
    explicit ShelfUsageMetric(QWidget* parent = nullptr);

    ShelfTextLabel* period() const { return m_period; }
    ShelfUsageAmount* amount() const { return m_amount; }
    // The accessibility value: the remaining percentage shown.
    int accessibilityValue() const { return m_value; }
    void setAccessibilityValue(int value) { m_value = value; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ShelfTextLabel* m_period = nullptr;
    ShelfUsageAmount* m_amount = nullptr;
    int m_value = 0;
};

class ShelfUsageRow : public QWidget {
    Q_OBJECT

public:
    ShelfUsageRow(ShelfProvider provider, QWidget* parent = nullptr);

    ShelfProvider provider() const { return m_provider; }
    QWidget* icon() const { return m_icon; }
    ShelfTextLabel* name() const { return m_name; }
    ShelfTextLabel* freshness() const { return m_freshness; }
    ShelfControl* statusAction() const { return m_statusAction; }
    const QList<ShelfUsageMetric*>& metrics() const { return m_metrics; }
    QWidget* divider() const { return m_divider; }
    bool showsCombinedPeriod() const { return m_showsCombinedPeriod; }
    bool showsDivider() const { return m_showsDivider; }

    void setStatus(const QString& text);
    // Fills the row from a provider's usage.
    void apply(const NotchShelfProviderUsage& usage);
    void setShowsDivider(bool shows);
    // Places the row's parts for its current size.
    void layoutSubviews();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:

    const ShelfProvider m_provider;
    QWidget* m_icon = nullptr;
    ShelfTextLabel* m_name = nullptr;
    ShelfTextLabel* m_freshness = nullptr;
    ShelfControl* m_statusAction = nullptr;
    QList<ShelfUsageMetric*> m_metrics;
    QWidget* m_divider = nullptr;
    bool m_showsCombinedPeriod = false;
    bool m_showsDivider = false;
};

class ShelfUsageSummary : public ShelfUsagePage {
    Q_OBJECT

public:
    explicit ShelfUsageSummary(std::function<void(const NotchShelfAction&)> onAction, QWidget* parent = nullptr);
    ~ShelfUsageSummary() override;

    using QWidget::update;
    void update(const NotchShelfState& state, const QList<ShelfProvider>& providers) override;
    QList<ShelfControl*> focusableControls() const override;
    void applyAppearance() override;

    // Width 380 (350 compact); inline insets plus the content height.
    QSizeF preferredSize() const;
    // (top, left, bottom, right) of the inline presentation, as QMarginsF(left, top, right, bottom).
    QMarginsF inlineInsets() const;

    ShelfTextLabel* caption() const { return m_caption; }
    ShelfControl* details() const { return m_details; }
    ShelfUsageRow* row(ShelfProvider provider) const;
    const QList<ShelfProvider>& providers() const { return m_providers; }
    NotchShelfDensity density() const { return m_density; }

    // Builds the provider mark of a row (19 x 19); the usage monitor installs its logo view.
    // Without one a lettered badge stands in.
    static std::function<QWidget*(ShelfProvider, QWidget* parent)>& markFactory();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void layoutSubviews();
    void report(const NotchShelfAction& action);

    ShelfTextLabel* m_caption = nullptr;
    ShelfControl* m_details = nullptr;
    std::map<int, ShelfUsageRow*> m_rows;
    NotchShelfDensity m_density = NotchShelfDensity::comfortable;
    NotchShelfAccent m_accent = NotchShelfAccent::system;
    QList<ShelfProvider> m_providers;
    std::function<void(const NotchShelfAction&)> m_onAction;
};

} // namespace brevold
