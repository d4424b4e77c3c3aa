#include "settings/writing_style_section.h"

#include "platform/error_reporter.h"
#include "settings/output_mode.h"
#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <QVBoxLayout>

namespace nuvra {
namespace {

const char* const kSection = "outputModeSection";
const char* const kMode = "outputMode";

int modeIndex(const QString& mode)
{
    return mode == QLatin1String("prosaic") ? 1 : 0;
}

QLabel* plain(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

}  // namespace

WritingStyleSection::WritingStyleSection(OutputModeNotifier* notifier, QWidget* parent)
    : QWidget(parent), notifier_(notifier)
{
    setObjectName(QStringLiteral("writing-style"));
    setStyleSheet(theme::cardStyle());
    const AppTranslator tr = AppTranslator::of(parent != nullptr ? static_cast<QObject*>(parent) : this);
    auto* layout = new QVBoxLayout(this);
    QLabel* title = plain(tr.translate("profile.writingStyle.title"), this);
    title->setFont(theme::font(16, QFont::Bold));
    layout->addWidget(title);
    QLabel* subtitle = plain(tr.translate("profile.writingStyle.subtitle"), this);
    QColor dim = theme::kText;
    dim.setAlphaF(0.7);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(dim.name(QColor::HexArgb)));
    layout->addWidget(subtitle);
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    layout->addWidget(spinner_);
    groups_ = new QWidget(this);
    auto* groupLayout = new QVBoxLayout(groups_);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->addWidget(buildGroup(OutputModeSection::anamnese));
    groupLayout->addWidget(buildGroup(OutputModeSection::empfehlung));
    layout->addWidget(groups_);
    if (notifier_) {
        connect(notifier_, &OutputModeNotifier::changed, this, &WritingStyleSection::refresh);
    }
    refresh();
}

QWidget* WritingStyleSection::buildGroup(OutputModeSection section)
{
    const AppTranslator tr = AppTranslator::of(this);
    const bool recommendation = section == OutputModeSection::empfehlung;
    auto* group = new QWidget(this);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 8, 0, 0);
    QLabel* label = plain(tr.translate(recommendation ? TextKey("outputMode.sectionEmpfehlung")
                                                      : TextKey("outputMode.sectionAnamnese"))
                              .toUpper(),
                          group);
    label->setFont(theme::font(11, QFont::DemiBold));
    layout->addWidget(label);
    auto* line = new QFrame(group);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    for (const QString& mode : {QStringLiteral("short"), QStringLiteral("prosaic")}) {
        const bool prosaic = mode == QLatin1String("prosaic");
        auto* tile = new QWidget(group);
        tile->setObjectName(QStringLiteral("writing-style-tile"));
        tile->setProperty(kSection, int(section));
        tile->setProperty(kMode, mode);
        tile->installEventFilter(this);
        auto* tileLayout = new QVBoxLayout(tile);
        auto* button = new QRadioButton(tr.translate(prosaic ? TextKey("outputMode.brief") : TextKey("outputMode.knapp")), tile);
        button->setAutoExclusive(false);
        tileLayout->addWidget(button);
        const TextKey exampleKey = prosaic ? (recommendation ? TextKey("outputMode.briefExample.empfehlung")
                                                             : TextKey("outputMode.briefExample.anamnese"))
                                           : (recommendation ? TextKey("outputMode.knappExample.empfehlung")
                                                             : TextKey("outputMode.knappExample.anamnese"));
        QLabel* example = plain(tr.translate(exampleKey), tile);
        example->setStyleSheet(QStringLiteral("border-left: 3px solid %1; padding-left: 8px;").arg(theme::kGrey.name()));
        example->setAttribute(Qt::WA_TransparentForMouseEvents);
        tileLayout->addWidget(example);
        layout->addWidget(tile);
        buttons_[recommendation ? 1 : 0][modeIndex(mode)] = button;
        // The button shows the value in force; a click asks for the change and never flips it itself.
        connect(button, &QRadioButton::clicked, this, [this, section, mode] {
            refresh();
            fireAndForget(choose(section, mode));
        });
    }
    return group;
}

QRadioButton* WritingStyleSection::choice(OutputModeSection section, const QString& mode) const
{
    return buttons_[section == OutputModeSection::empfehlung ? 1 : 0][modeIndex(mode)];
}

bool WritingStyleSection::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const QVariant section = watched->property(kSection);
        if (section.isValid()) {
            fireAndForget(choose(OutputModeSection(section.toInt()), watched->property(kMode).toString()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> WritingStyleSection::choose(OutputModeSection section, QString mode)
{
    QPointer<WritingStyleSection> self(this);
    QPointer<OutputModeNotifier> notifier = notifier_;
    if (!notifier || notifier->settings().isSaving) {
        co_return;
    }
    const SupabaseResult<void> saved = co_await notifier->setMode(section, mode);
    if (!self) {
        co_return;
    }
    refresh();
    if (!saved) {
        showSnackBar(this, AppTranslator::of(this).translate("outputMode.saveError"), SnackBarColour::red,
                     kSnackBarDuration);
    }
}

void WritingStyleSection::refresh()
{
    const OutputModeSettings settings = notifier_ ? notifier_->settings() : OutputModeSettings{};
    spinner_->setVisible(settings.isLoading);
    groups_->setVisible(!settings.isLoading);
    for (const OutputModeSection section : {OutputModeSection::anamnese, OutputModeSection::empfehlung}) {
        for (const QString& mode : {QStringLiteral("short"), QStringLiteral("prosaic")}) {
            QRadioButton* button = choice(section, mode);
            button->setChecked(settings.modeOf(section) == mode);
            button->setEnabled(!settings.isSaving);
        }
    }
}

}  // namespace nuvra
