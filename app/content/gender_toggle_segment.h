#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

class QVariantAnimation;

namespace nuvra {

struct GenderToggleSegmentOptions {
    std::chrono::milliseconds animation{150};
};

// One segment ("m" or "w") of the patient's gender toggle. It shows the state it is given: a tap
// runs onTap and leaves the state to the toggle, which stores the gender and sets it back here.
class GenderToggleSegment : public QAbstractButton {
    Q_OBJECT
public:
    GenderToggleSegment(const QString& label, const QString& description, bool selected, std::function<void()> onTap,
                        GenderToggleSegmentOptions options = {}, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return isChecked(); }
    void setDescription(const QString& description);

    // A segment shows as selected when the stored gender is its own value ("m" or "f").
    static bool selectedFor(const QString& storedGender, const QString& value) { return storedGender == value; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}

private:
    std::function<void()> onTap_;
    GenderToggleSegmentOptions options_;
    QVariantAnimation* animation_;
    qreal fill_ = 0.0;  // 0 unselected look, 1 selected look
};

}  // namespace nuvra
