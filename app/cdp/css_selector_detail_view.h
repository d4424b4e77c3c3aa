#pragma once

#include <QColor>
#include <QFrame>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QToolButton;

namespace nuvra {

// One discovered page field in the field picker: a readable title, its attributes as chips, the
// parts of its selector on demand, and its full selector to copy or read.
class CssSelectorDetailView : public QFrame {
    Q_OBJECT
public:
    struct Inputs {
        QString selector;
        QString label;
        QString placeholder;
        QString ngModel;
        QString currentText;
        QString nearbyLabel;
        bool selected = false;
        std::function<void()> onTap{};
    };

    explicit CssSelectorDetailView(Inputs inputs, QWidget* parent = nullptr);

    static QString displayText(const Inputs& inputs);
    static QString summarizeSelector(const QString& selector);
    static QStringList splitSelectorParts(const QString& selector);
    static QColor partColor(const QString& part);

    void copySelector();
    void showSelectorDetails();

    bool isExpanded() const { return expanded_; }
    bool hasToggle() const { return toggle_ != nullptr; }
    void setExpanded(bool expanded);
    // The texts of the attribute chips shown now, in order.
    QStringList chipTexts() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void rebuild();

    Inputs inputs_;
    bool expanded_ = false;
    bool hovered_ = false;
    QToolButton* toggle_ = nullptr;
    QLabel* title_ = nullptr;
    QToolButton* copy_ = nullptr;
    QToolButton* view_ = nullptr;
    QWidget* parts_ = nullptr;
    QWidget* chips_ = nullptr;
};

}  // namespace nuvra
