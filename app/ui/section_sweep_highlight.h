#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace nuvra {

// The band that runs over a section card while the backend sweeps the documentation. Cards start
// with a delay by section, so that the bands ripple down the page; without animations it is a
// still tinted box.
class SectionSweepHighlight : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCycleMs = 1600;

    explicit SectionSweepHighlight(QString sectionKey, QWidget* parent = nullptr);
    ~SectionSweepHighlight() override;

    static int startDelayMs(const QString& sectionKey);
    // Gradient stops and base opacity for one value of the cycle.
    struct Frame {
        qreal baseOpacity;
        qreal m;
        qreal o;
        qreal e;
    };
    static Frame frameAt(qreal f);

    QString sectionKey() const { return key_; }
    bool animationRunning() const;
    bool isStatic() const { return static_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString key_;
    bool static_;
    QVariantAnimation* sweep_;
};

}  // namespace nuvra
