/*
 * Copying builds one string from the section's text, the page's extra line and the expanded
 * template blocks, and that same string goes to the clipboard and is counted for the usage event.
 * Clearing waits in a coroutine for the answer to a question and then goes through clearOrUndo(),
 * so the card may be gone by the time it resumes.
 */
#include "conversation/section_card.h"

#include "automation/automation_text.h"
#include "platform/log.h"
#include "record/field_protection.h"
#include "record/patient_form_notifier.h"
#include "ui/app_translator.h"
#include "ui/question_dialog.h"
#include "ui/snack_bar_messenger.h"
#include "patients/usage_events_service.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace nuvra {

QString SectionCard::clipboardText() const
{
    QString text = copyText();
    if (key_ == QLatin1StringView("history") || key_ == QLatin1StringView("recommendation")) {
        const std::optional<QString> line = copyExtraLine_ ? copyExtraLine_() : std::nullopt;
        // Once only: a text that already says it keeps it as it is.
        if (line && !line->isEmpty() && !text.contains(*line))
            text = text.isEmpty() ? *line : text + QLatin1Char('\n') + *line;
    }
    // Expansion comes last, so blocks in the added line are expanded too; an unset gender is
    // passed as an empty string.
    return expandTemplateBlocks(text, inputs_.gender.value_or(QString()));
}

void SectionCard::copyToClipboard()
{
    const QString text = clipboardText();
    QGuiApplication::clipboard()->setText(text);
    // Without a form holder the event is still logged, with an empty patient id.
    const QString patientId = holder_ ? holder_->patientId() : QString();
    logUsageEvent(json::Object{{QStringLiteral("event_type"), QStringLiteral("copy_field")},
                               {QStringLiteral("patient_id"), patientId},
                               {QStringLiteral("category"), key_},
                               {QStringLiteral("char_count"), qint64(text.size())}});
    if (isVisible())
        showSnackBar(this, QLatin1Char('"') + title_ + QStringLiteral("\" copied to clipboard"),
                     SnackBarColour::neutral, std::chrono::seconds(2));
}

namespace {

// Outside the coroutine: GCC cannot keep a translation key made from a literal in a coroutine frame.
QCoro::Task<bool> askToClear(QWidget* card, const QString& title)
{
    const AppTranslator tr = AppTranslator::of(card);
    return askQuestion(card, QStringLiteral("clearCategoryConfirm"), tr.translate("category.clearConfirmTitle"),
                       tr.translateWith("category.clearConfirmMessage", {{QStringLiteral("name"), title}}),
                       tr.translate("common.cancel"), tr.translate("common.delete"), true);
}

}  // namespace

QCoro::Task<void> SectionCard::confirmAndClear()
{
    // The card can be destroyed while the question is open; the guarded pointer tells, and it must
    // be tested before any member is touched.
    QPointer<SectionCard> self(this);
    const bool yes = co_await askToClear(this, title_);
    if (!yes || !self || !self->isVisible())
        co_return;
    clearOrUndo();
}

}  // namespace nuvra
