#include "export/word_com_configuration_page.h"

#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace nuvra {

namespace {

const bool registered = [] {
    RouteTable::registerRoute(QString::fromLatin1(kWordComConfigurationRoute),
                              [](const QVariant&) -> QWidget* { return new WordComConfigurationPage(); });
    return true;
}();

constexpr int kMaxWidth = 720;

QFrame* card(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("wordComCard"));
    frame->setStyleSheet(QStringLiteral("#wordComCard { %1 }").arg(theme::cardStyle()));
    return frame;
}

QLabel* wrapped(QWidget* parent, int pointSize, QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setFont(theme::font(pointSize, weight));
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

WordComConfigurationPage::WordComConfigurationPage(QWidget* parent) : AppPage(parent)
{
    setObjectName(QStringLiteral("WordComConfigurationPage"));
    const ScrollingPage page = buildScrollingPage(this, {}, kMaxWidth, 24);
    titleBar_ = page.titleBar;
    auto* column = new QVBoxLayout(page.column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    QFrame* first = card(page.column);
    auto* firstLayout = new QVBoxLayout(first);
    firstLayout->setContentsMargins(20, 20, 20, 20);
    firstLayout->setSpacing(12);
    auto* headingRow = new QHBoxLayout;
    headingRow->setSpacing(12);
    auto* icon = new QLabel(first);
    icon->setPixmap(theme::icon(QStringLiteral("document")).pixmap(28, 28));
    icon->setFixedSize(28, 28);
    heading_ = wrapped(first, 15, QFont::DemiBold);
    heading_->setObjectName(QStringLiteral("wordComHeading"));
    headingRow->addWidget(icon, 0, Qt::AlignTop);
    headingRow->addWidget(heading_, 1);
    firstLayout->addLayout(headingRow);
    instructions_ = wrapped(first, 12);
    instructions_->setObjectName(QStringLiteral("wordComInstructions"));
    firstLayout->addWidget(instructions_);
    column->addWidget(first);

    QFrame* second = card(page.column);
    auto* secondLayout = new QVBoxLayout(second);
    secondLayout->setContentsMargins(20, 20, 20, 20);
    safety_ = wrapped(second, 12);
    safety_->setObjectName(QStringLiteral("wordComSafety"));
    secondLayout->addWidget(safety_);
    column->addWidget(second);
    column->addStretch(1);
    retranslate();
}

void WordComConfigurationPage::retranslate()
{
    titleBar_->setTitle(text("wordCom.settings.title"));
    heading_->setText(text("wordCom.settings.noConfiguration"));
    instructions_->setText(text("wordCom.settings.instructions"));
    safety_->setText(text("wordCom.settings.safety"));
}

}  // namespace nuvra
