#include "automation/target_inspector_panel.h"

#include "automation/automation_page_parts.h"
#include "platform/json_writer.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace nuvra {

namespace {

constexpr int kConnectorSize = 24;
constexpr int kIndent = 24;
constexpr int kMaxListHeight = 300;
const QColor kPurple(0x9C, 0x27, 0xB0);

using automation_parts::plain;

struct ControlType {
    int id;
    const char* name;
    const char* icon;
};

constexpr ControlType kControlTypes[] = {
    {50000, "Button", "smart_button"},   {50003, "ComboBox", "arrow_drop_down_circle"},
    {50004, "Edit", "edit_note"},        {50006, "Image", "image_outlined"},
    {50007, "ListItem", "list_alt"},     {50008, "List", "list"},
    {50009, "Menu", "menu"},             {50011, "MenuItem", "menu_open"},
    {50020, "Text", "text_fields"},      {50021, "ToolBar", "construction"},
    {50026, "Group", "folder_outlined"}, {50032, "Window", "window"},
    {50033, "Pane", "dashboard_outlined"},
};

const ControlType* controlType(int id)
{
    for (const ControlType& type : kControlTypes)
        if (type.id == id)
            return &type;
    return nullptr;
}

// Absent, or not a number, shows as 0.
int integerOr0(const QJsonObject& level, const char* key)
{
    const QJsonValue value = level.value(QLatin1String(key));
    return value.isDouble() ? int(value.toInteger()) : 0;
}

}  // namespace

TreeConnectorPainter::TreeConnectorPainter(bool lastLevel, const QColor& colour, QWidget* parent)
    : QWidget(parent), last_(lastLevel), colour_(colour)
{
    setObjectName(QStringLiteral("treeConnector"));
    setFixedSize(kConnectorSize, kConnectorSize);
}

void TreeConnectorPainter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour_, 1.5));
    const qreal midX = width() / 2.0;
    const qreal midY = height() / 2.0;
    painter.drawLine(QPointF(midX, 0), QPointF(midX, last_ ? midY : height()));
    painter.drawLine(QPointF(midX, midY), QPointF(width(), midY));
}

TargetInspectorPanel::TargetInspectorPanel(std::optional<QJsonArray> treePath, int method, QWidget* parent)
    : QWidget(parent), path_(std::move(treePath)), method_(method)
{
    setObjectName(QStringLiteral("targetInspector"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const bool hasLevels = path_ && !path_->isEmpty();

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->addWidget(plain(QStringLiteral("Tree Path Hierarchy"), this, 13, QFont::Bold));
    auto* badges = new QHBoxLayout;
    badge_ = plain(QString(), this, 10, QFont::Bold);
    badge_->setObjectName(QStringLiteral("methodBadge"));
    badge_->setWordWrap(false);
    badges->addWidget(badge_);
    depth_ = plain(hasLevels ? QStringLiteral("Depth: %1").arg(path_->size()) : QString(), this, 10);
    depth_->setObjectName(QStringLiteral("depthLabel"));
    depth_->setVisible(hasLevels);
    badges->addWidget(depth_);
    badges->addStretch(1);
    titles->addLayout(badges);
    header->addLayout(titles, 1);
    if (hasLevels) {
        copy_ = new QPushButton(theme::icon(QStringLiteral("copy"), theme::kText), QString(), this);
        copy_->setObjectName(QStringLiteral("copyTreePath"));
        copy_->setFlat(true);
        copy_->setToolTip(QStringLiteral("Copy tree path to clipboard"));
        connect(copy_, &QPushButton::clicked, this, &TargetInspectorPanel::copyTreePathToClipboard);
        header->addWidget(copy_, 0, Qt::AlignTop);
    }
    layout->addLayout(header);

    if (hasLevels) {
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("treePathLevels"));
        scroll->setWidgetResizable(true);
        scroll->setMaximumHeight(kMaxListHeight);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { border: 1px solid #BDBDBD; border-radius: 8px; }"));
        levels_ = new QWidget(scroll);
        auto* column = new QVBoxLayout(levels_);
        column->setSpacing(8);
        for (qsizetype i = 0; i < path_->size(); ++i)
            column->addWidget(buildLevelRow(int(i), path_->at(i).toObject(), i + 1 == path_->size(), levels_));
        column->addStretch(1);
        scroll->setWidget(levels_);
        layout->addWidget(scroll);
    } else {
        auto* box = new QFrame(this);
        box->setObjectName(QStringLiteral("treePathInfo"));
        box->setStyleSheet(QStringLiteral("#treePathInfo { background: #E3F2FD; border-radius: 8px; }"));
        auto* row = new QHBoxLayout(box);
        auto* icon = new QLabel(box);
        icon->setPixmap(theme::icon(QStringLiteral("help"), theme::kPrimary).pixmap(20, 20));
        row->addWidget(icon, 0, Qt::AlignTop);
        info_ = plain(QString(), box, 12);
        info_->setObjectName(QStringLiteral("treePathInfoText"));
        row->addWidget(info_, 1);
        layout->addWidget(box);
    }
    refresh();
}

QString TargetInspectorPanel::controlTypeName(int id)
{
    if (const ControlType* type = controlType(id))
        return QString::fromLatin1(type->name);
    return QStringLiteral("Control(%1)").arg(id);
}

QString TargetInspectorPanel::controlTypeIcon(int id)
{
    if (const ControlType* type = controlType(id))
        return QString::fromLatin1(type->icon);
    return QStringLiteral("widgets");
}

QString TargetInspectorPanel::methodName(int method)
{
    switch (method) {
    case 0:
        return QStringLiteral("AutomationId");
    case 1:
        return QStringLiteral("Name");
    case 2:
        return QStringLiteral("Coordinates");
    case 3:
        return QStringLiteral("Tree Path");
    default:
        return QStringLiteral("Unknown");
    }
}

QColor TargetInspectorPanel::methodColour(int method)
{
    switch (method) {
    case 0:
        return theme::kPrimary;
    case 1:
        return theme::kGreen;
    case 2:
        return theme::kOrange;
    case 3:
        return kPurple;
    default:
        return theme::kGrey;
    }
}

QByteArray TargetInspectorPanel::treePathJson(const std::optional<QJsonArray>& treePath)
{
    if (!treePath || treePath->isEmpty())
        return QByteArrayLiteral("[]");
    json::Array levels;
    for (qsizetype i = 0; i < treePath->size(); ++i) {
        const QJsonObject level = treePath->at(i).toObject();
        const auto stored = [&](const char* key) {
            const QJsonValue value = level.value(QLatin1String(key));
            return value.isUndefined() ? json::Value(nullptr) : json::Value::fromQt(value);
        };
        levels.push_back(json::Object{{QStringLiteral("level"), qint64(i)},
                                      {QStringLiteral("controlType"), stored("controlType")},
                                      {QStringLiteral("controlTypeName"), controlTypeName(integerOr0(level, "controlType"))},
                                      {QStringLiteral("className"), stored("className")},
                                      {QStringLiteral("index"), stored("index")}});
    }
    return json::write(json::Value(std::move(levels)), json::Indent::pretty).value_or(QByteArrayLiteral("[]"));
}

void TargetInspectorPanel::setMethod(int method)
{
    method_ = method;
    refresh();
}

void TargetInspectorPanel::refresh()
{
    const QColor colour = methodColour(method_);
    QColor tint = colour;
    tint.setAlpha(30);
    badge_->setText(QStringLiteral("Method %1: %2").arg(method_).arg(methodName(method_)));
    badge_->setProperty("colour", colour.name());
    badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %1; border-radius: 6px; "
                                         "padding: 2px 6px; }")
                              .arg(colour.name(), tint.name(QColor::HexArgb)));
    if (info_)
        info_->setText(method_ == 3 ? QStringLiteral("No tree path data available. Try re-recording the target.")
                                    : QStringLiteral("Tree path is only available for Method 3 (Tree Path)."));
}

QWidget* TargetInspectorPanel::buildLevelRow(int level, const QJsonObject& entry, bool last, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(level * kIndent, 0, 0, 0);
    layout->setSpacing(0);
    if (level > 0)
        layout->addWidget(new TreeConnectorPainter(last, theme::kGrey, row), 0, Qt::AlignTop);
    auto* box = new QFrame(row);
    box->setObjectName(QStringLiteral("treeLevel"));
    box->setProperty("level", level);
    box->setProperty("target", last);
    const int type = integerOr0(entry, "controlType");
    box->setProperty("icon", controlTypeIcon(type));
    const QColor accent = last ? theme::kPrimary : theme::kText;
    box->setStyleSheet(last ? QStringLiteral("#treeLevel { background: #E3F2FD; border: 1px solid %1; border-radius: 8px; }")
                                  .arg(theme::kPrimary.name())
                            : QStringLiteral("#treeLevel { background: #F5F5F5; border: 1px solid #E0E0E0; "
                                             "border-radius: 8px; }"));
    auto* boxLayout = new QHBoxLayout(box);
    auto* text = new QVBoxLayout;
    auto* first = new QHBoxLayout;
    auto* name = plain(controlTypeName(type), box, 12, last ? QFont::Bold : QFont::Medium);
    name->setObjectName(QStringLiteral("controlTypeName"));
    name->setStyleSheet(QStringLiteral("color: %1;").arg(accent.name()));
    first->addWidget(name);
    if (last) {
        auto* targetBadge = plain(QStringLiteral("TARGET"), box, 9, QFont::Bold);
        targetBadge->setObjectName(QStringLiteral("targetBadge"));
        targetBadge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 4px; "
                                                  "padding: 1px 4px; }")
                                       .arg(theme::kPrimary.name()));
        first->addWidget(targetBadge);
    }
    first->addStretch(1);
    text->addLayout(first);
    const QString className = entry.value(QStringLiteral("className")).toString();
    if (!className.isEmpty()) {
        auto* line = plain(QStringLiteral("Class: \"%1\"").arg(className), box, 11);
        line->setObjectName(QStringLiteral("classLine"));
        line->setFont(QFont(QStringLiteral("monospace"), 10));
        text->addWidget(line);
    }
    auto* index = plain(QStringLiteral("Child Index: %1").arg(integerOr0(entry, "index")), box, 11);
    index->setObjectName(QStringLiteral("indexLine"));
    text->addWidget(index);
    boxLayout->addLayout(text, 1);
    auto* levelBadge = plain(QStringLiteral("L%1").arg(level), box, 9, QFont::Bold);
    levelBadge->setObjectName(QStringLiteral("levelBadge"));
    boxLayout->addWidget(levelBadge, 0, Qt::AlignTop);
    layout->addWidget(box, 1);
    return row;
}

QWidget* TargetInspectorPanel::levelRow(int level) const
{
    if (!levels_)
        return nullptr;
    for (QWidget* box : levels_->findChildren<QWidget*>(QStringLiteral("treeLevel")))
        if (box->property("level").toInt() == level)
            return box;
    return nullptr;
}

void TargetInspectorPanel::copyTreePathToClipboard()
{
    QGuiApplication::clipboard()->setText(QString::fromUtf8(treePathJson(path_)));
    if (isVisible())
        showSnackBar(this, QStringLiteral("Tree path copied to clipboard"), SnackBarColour::green, std::chrono::seconds(2));
}

}  // namespace nuvra
