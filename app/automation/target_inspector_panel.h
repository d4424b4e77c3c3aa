#pragma once

#include <QJsonArray>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace nuvra {

// The connector in front of one tree level: a vertical line through the middle (down to half height
// on the last level) and a horizontal one from the middle to the right edge.
class TreeConnectorPainter : public QWidget {
    Q_OBJECT
public:
    TreeConnectorPainter(bool lastLevel, const QColor& colour, QWidget* parent = nullptr);
    bool isLastLevel() const { return last_; }

protected:
    void paintEvent(class QPaintEvent* event) override;

private:
    bool last_;
    QColor colour_;
};

// Shows the recorded tree path of a target, read-only, and copies it as JSON. Levels are stored
// objects with "controlType", "className" and "index", any of which may be missing.
class TargetInspectorPanel : public QWidget {
    Q_OBJECT
public:
    TargetInspectorPanel(std::optional<QJsonArray> treePath, int method, QWidget* parent = nullptr);

    void setMethod(int method);
    int method() const { return method_; }

    // "[]" for no levels; else one object per level, indented by two blanks.
    static QByteArray treePathJson(const std::optional<QJsonArray>& treePath);
    static QString controlTypeName(int controlType);
    // The Material name of the control type's icon.
    static QString controlTypeIcon(int controlType);
    static QString methodName(int method);
    static QColor methodColour(int method);

    void copyTreePathToClipboard();

    QLabel* methodBadge() const { return badge_; }
    QLabel* depthLabel() const { return depth_; }
    QLabel* infoLabel() const { return info_; }
    QPushButton* copyButton() const { return copy_; }
    // The box of one level, none past the end.
    QWidget* levelRow(int level) const;

private:
    void refresh();
    QWidget* buildLevelRow(int level, const QJsonObject& entry, bool last, QWidget* parent);

    std::optional<QJsonArray> path_;
    int method_ = 0;
    QLabel* badge_ = nullptr;
    QLabel* depth_ = nullptr;
    QLabel* info_ = nullptr;
    QPushButton* copy_ = nullptr;
    QWidget* levels_ = nullptr;
};

}  // namespace nuvra
