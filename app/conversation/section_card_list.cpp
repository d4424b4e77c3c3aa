/*
 * Turns the report categories and the patient record into a column of section cards and keeps that
 * column current. Free functions work out a plain list of entries from the data, and the widget
 * turns each entry into a child widget. A setter stores its new state first, then hands it to the
 * existing cards, calls rebuild(), or does both. rebuild() compares the new entries with the shown
 * ones and lays the column out again only when its shape differs. Cards are kept in a map by
 * section key and survive a new layout as long as their key is still listed.
 */
#include "conversation/section_card_list.h"
#include "recording/recording_session_controller.h"

#include "settings/referral_program.h"

#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/supabase/supabase_client.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "record/patient_form_notifier.h"
#include "settings/referral_program.h"
#include "ui/app_translator.h"
#include "ui/theme.h"
#include "conversation/section_card_pieces.h"

#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace nuvra {
namespace {

const QString kEbm = QStringLiteral("ebmleistung");
const QString kPrivate = QStringLiteral("privatleistung");

// A missing key and a stored empty text both return an empty string; `present` is what tells them
// apart.
QString customText(const QJsonObject& custom, const QString& key, bool* present = nullptr)
{
    const auto it = custom.constFind(key);
    if (present)
        *present = it != custom.constEnd();
    return it == custom.constEnd() ? QString() : PatientFormData::textOf(*it);
}

}  // namespace

// The order of the tests matters: the transcript gets no card, a key among the record's section
// keys is read from the record even if a custom field has the same name, and only then are the
// custom fields searched. A custom field stored as null means no card, while a key that is not
// stored gives an empty text and so an empty card.
std::optional<QString> sectionTextForKey(const PatientFormData& record, const QString& key)
{
    if (key == QLatin1StringView("transcript"))
        return std::nullopt;
    if (PatientFormData::sectionKeys().contains(key))
        return record.sectionByKey(key);
    const auto it = record.customFields.constFind(key);
    if (it != record.customFields.constEnd()) {
        if (it->isNull() || it->isUndefined())
            return std::nullopt;
        return PatientFormData::textOf(*it);
    }
    // A custom category starts with an empty card.
    return QString();
}

// Example for a gkv patient: a category "a" with order 2 and "ebmleistung" with order 1 and
// billing messages give five entries: the ebm card, a separator, its notes, a separator, the card
// "a".
QList<SectionListEntry> buildSectionCards(const QList<CategoryConfiguration>& categories, const PatientFormData& record,
                                          PatientType patientType, bool loading)
{
    QList<CategoryConfiguration> sorted = categories;
    // A stable sort keeps categories of equal order as they came in, so their cards do not trade
    // places from one rebuild to the next.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CategoryConfiguration& a, const CategoryConfiguration& b) { return a.order < b.order; });
    QList<SectionListEntry> entries;
    QSet<QString> shown;
    // The separator goes in before every entry but the first, so the column neither starts nor
    // ends with one.
    const auto append = [&entries](SectionListEntry entry) {
        if (!entries.isEmpty())
            entries.append({SectionListEntry::Kind::separator, {}, {}, {}});
        entries.append(std::move(entry));
    };
    for (const CategoryConfiguration& category : sorted) {
        const QString& key = category.key;
        // Each billing section belongs to one patient type. This filter is the reason setInputs()
        // has to rebuild when the type changes.
        if (key == kEbm && patientType != PatientType::gkv)
            continue;
        if (key == kPrivate && patientType != PatientType::privat)
            continue;
        // One card per section: a second category of the same key would edit the same text twice.
        if (shown.contains(key))
            continue;
        const std::optional<QString> text = sectionTextForKey(record, key);
        if (!text)
            continue;
        shown.insert(key);
        append({SectionListEntry::Kind::card, key, category.displayName, *text});
        QString notes;
        if (key == kEbm) {
            bool present = false;
            // The fallback depends on the key being absent, not on the text being empty: stored
            // but empty ebm messages keep the general billing messages from showing.
            notes = customText(record.customFields, QStringLiteral("ebm_billing_messages"), &present);
            if (!present)
                notes = customText(record.customFields, QStringLiteral("billing_messages"));
        } else if (key == kPrivate) {
            notes = customText(record.customFields, QStringLiteral("privat_billing_messages"));
        }
        if (!notes.isEmpty())
            append({SectionListEntry::Kind::billingNotes, key, {}, notes});
    }
    // The placeholder carries the transcript as its text, because widgetFor() picks the message by
    // whether that text is empty.
    if (entries.isEmpty() && !loading)
        entries.append({SectionListEntry::Kind::placeholder, {}, {}, record.transcript});
    return entries;
}

// Broken JSON, plain text or an object gives an empty list, since only an array passes. Blank
// items are dropped but the others are kept untrimmed: ["A", "  "] gives just "A".
QStringList parseBillingMessages(const QString& text)
{
    QStringList notes;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isArray())
        return notes;
    for (const QJsonValue& value : document.array()) {
        const QString note = value.isString() ? value.toString() : PatientFormData::textOf(value);
        if (!note.trimmed().isEmpty())
            notes << note;
    }
    return notes;
}

// Looks at all configured categories and not at the cards shown, so the selector stays even while
// the chosen patient type hides a billing card.
bool showPatientTypeSelector(const ReportCategoriesState& state)
{
    if (state.loading || state.error)
        return false;
    return std::any_of(state.categories.cbegin(), state.categories.cend(), [](const CategoryConfiguration& c) {
        return c.key == kEbm || c.key == kPrivate;
    });
}

// An unknown template state counts as having none, so the selector may appear later, once the
// answer has arrived.
bool showGenderSelector(const std::optional<QString>& gender, const std::optional<bool>& hasWordTemplates)
{
    return gender.has_value() || hasWordTemplates.value_or(false);
}

QCoro::Task<std::optional<bool>> loadHasWordTemplates()
{
    SupabaseClient* hosted = SupabaseClient::instance();
    if (!hosted)
        co_return std::nullopt;
    // Only the existence of a row matters, so one id with a non-null doc_map is enough.
    const TableQuery query = hosted->from(QStringLiteral("user_schnellvorlagen"))
                                 .select(QStringLiteral("id"))
                                 .isNot(QStringLiteral("doc_map"), QStringLiteral("is"), QJsonValue::Null)
                                 .limit(1);
    const auto rows = co_await query.execute();
    if (!rows) {
        log(QStringLiteral("[CONVERSATION_PAGE] Could not read the Word templates: ") + rows.error().toString());
        co_return std::nullopt;
    }
    co_return !rows->isEmpty();
}

// The member widgets made here live as long as the list and are only shown, hidden and moved in
// and out of the column. A default ReportCategoriesState is loading, so the closing rebuild() puts
// up the loading bar.
SectionCardList::SectionCardList(ChangeCallback onChanged, PatientFormNotifier* holder, SectionCardOptions cardOptions,
                                 QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged)), holder_(holder), cardOptions_(cardOptions)
{
    setObjectName(QStringLiteral("sectionCardList"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("sectionListStatus"));
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    status_->hide();
    loadingBar_ = new QProgressBar(this);
    loadingBar_->setObjectName(QStringLiteral("sectionListLoading"));
    // An empty range makes the bar run as a busy indicator without a percentage.
    loadingBar_->setRange(0, 0);
    loadingBar_->setTextVisible(false);
    loadingBar_->setMaximumHeight(4);
    loadingBar_->hide();
    emptyText_ = new QLabel(this);
    emptyText_->setObjectName(QStringLiteral("sectionsEmptyText"));
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    emptyText_->hide();
    recordingPlaceholder_ = new EmptyRecordingPlaceholder(this);
    recordingPlaceholder_->hide();
    // The live voice mode and the codes' provenance belong to the record's companions.
    if (holder_) {
        if (IcdProvenanceNotifier* provenance = holder_->icdProvenance()) {
            // Changes one field in a copy and goes through setInputs(), which compares the copy
            // with the stored inputs; writing to inputs_ here would make the two equal and the
            // cards would not be told.
            const auto follow = [this, provenance] {
                SectionCardInputs next = inputs_;
                next.provenance = provenance->entries();
                setInputs(next);
            };
            connect(provenance, &IcdProvenanceNotifier::changed, this, follow);
            // Written directly because there are no cards yet; later ones take their inputs from
            // inputs_.
            inputs_.provenance = provenance->entries();
        }
        if (auto* voice = qobject_cast<VoiceModeNotifier*>(holder_->voiceMode())) {
            connect(voice, &VoiceModeNotifier::changed, this, [this, voice] {
                SectionCardInputs next = inputs_;
                next.voiceMode = voice->state();
                setInputs(next);
            });
            inputs_.voiceMode = voice->state();
        }
    }
    rebuild();
}

void SectionCardList::setCategories(const ReportCategoriesState& state)
{
    categories_ = state;
    rebuild();
}

void SectionCardList::setRecord(const PatientFormData& record)
{
    if (record == record_)
        return;
    record_ = record;
    rebuild();
}

// The inputs are stored before the cards are served, because inputsFor() reads them. Cards made by
// the rebuild that may follow get the same values.
void SectionCardList::setInputs(const SectionCardInputs& inputs)
{
    if (inputs == inputs_)
        return;
    const bool typeChanged = inputs.patientType != inputs_.patientType;
    inputs_ = inputs;
    for (SectionCard* card : std::as_const(cards_))
        card->setInputs(inputsFor(card->key()));
    if (typeChanged)
        rebuild();
}

// Lays the busy state of a running re-run over the shared inputs for one section. Everything that
// sends inputs to a card must go through here, or an unrelated change would clear the busy state
// and enable retry again.
SectionCardInputs SectionCardList::inputsFor(const QString& key) const
{
    SectionCardInputs inputs = inputs_;
    if (recategorizing_.contains(key)) {
        inputs.regenerating = true;
        inputs.retryEnabled = false;
    }
    return inputs;
}

void SectionCardList::setRecategorizing(const QSet<QString>& keys)
{
    if (keys == recategorizing_)
        return;
    recategorizing_ = keys;
    for (SectionCard* card : std::as_const(cards_))
        card->setInputs(inputsFor(card->key()));
}

// The cards' closures read retryAction_ when they run, so swapping one action for another needs no
// new installation. Only going from none to some, or back, changes what a card holds.
void SectionCardList::setRetryAction(std::function<void(const QString& key)> action)
{
    const bool had = bool(retryAction_);
    retryAction_ = std::move(action);
    if (had != bool(retryAction_)) {
        for (SectionCard* card : std::as_const(cards_))
            installCardActions(card);
    }
}

void SectionCardList::setCopyExtraLine(std::function<std::optional<QString>(const QString& key)> line)
{
    copyExtraLine_ = std::move(line);
    for (SectionCard* card : std::as_const(cards_))
        installCardActions(card);
}

// Starts from the card's present actions and replaces copy, clear and retry, so it can be run
// again on the same card at any time.
void SectionCardList::installCardActions(SectionCard* card)
{
    card->setCopyExtraLine([this, key = card->key()]() -> std::optional<QString> {
        return copyExtraLine_ ? copyExtraLine_(key) : std::nullopt;
    });
    // Only the card's own actions and the retry: what others gave the card stays.
    SectionCardActions actions = card->actions();
    // The card stores these closures itself, so they hold a guarded pointer that turns null when
    // the card is deleted.
    QPointer<SectionCard> target(card);
    actions.copy = [target] {
        if (target)
            target->copyToClipboard();
    };
    actions.clear = [target] {
        if (target)
            target->confirmAndClear();
    };
    actions.retry = nullptr;
    if (retryAction_) {
        actions.retry = [this, key = card->key()] {
            if (retryAction_)
                retryAction_(key);
        };
    }
    card->setActions(std::move(actions));
}

void SectionCardList::setSpecialty(const std::optional<QString>& specialty)
{
    if (specialty == specialty_)
        return;
    specialty_ = specialty;
    rebuild();
}

void SectionCardList::setViewLoading(bool loading)
{
    if (loading == viewLoading_)
        return;
    viewLoading_ = loading;
    rebuild();
}

void SectionCardList::setRecordingState(const RecordingStateData& state)
{
    // Every state goes to the cards, but the column depends only on idle or not idle, which
    // decides between the two placeholders. Other changes need no rebuild.
    const bool idleChanged = (state.state == RecordingState::idle) != (recording_.state == RecordingState::idle);
    recording_ = state;
    for (SectionCard* card : std::as_const(cards_))
        card->setRecordingState(state);
    if (idleChanged)
        rebuild();
}

void SectionCardList::flushPendingEdits()
{
    for (SectionCard* card : std::as_const(cards_))
        card->flushPendingEdit();
}

// Returns null for a key without a card.
SectionCard* SectionCardList::cardFor(const QString& key) const
{
    return cards_.value(key);
}

// Walks the entries rather than the map, since the map is sorted by key and not by place in the
// column.
QList<SectionCard*> SectionCardList::cards() const
{
    QList<SectionCard*> out;
    for (const SectionListEntry& entry : entries_) {
        if (entry.kind == SectionListEntry::Kind::card)
            out << cards_.value(entry.key);
    }
    return out;
}

bool SectionCardList::isShowingLoading() const
{
    // isHidden() reads the widget's own flag, so the answer also holds while the page around it is
    // not on screen.
    return !loadingBar_->isHidden();
}

QString SectionCardList::statusText() const
{
    return status_->isHidden() ? QString() : status_->text();
}

// Returns the widget for an entry and settles who cleans it up. Cards go into cards_ and are
// reused, separators and notes go into extras_ and are deleted by the next full rebuild. The two
// placeholder widgets are permanent members and must stay out of extras_.
QWidget* SectionCardList::widgetFor(const SectionListEntry& entry, int index)
{
    Q_UNUSED(index);
    switch (entry.kind) {
    case SectionListEntry::Kind::card: {
        SectionCard* card = cards_.value(entry.key);
        if (!card) {
            const QString key = entry.key;
            card = new SectionCard(
                key, entry.name, entry.text,
                [this, key](const QString& text) {
                    if (onChanged_)
                        onChanged_(key, text);
                },
                holder_, cardOptions_, this);
            // A new card missed all earlier setter calls, so it is brought up to the stored state
            // here. State added to the setters later has to be handed over here too.
            card->setInputs(inputsFor(key));
            installCardActions(card);
            card->setRecordingState(recording_);
            if (redictation_)
                card->setRedictation(redictation_, redictationPatient_);
            cards_.insert(key, card);
        } else {
            card->setTitle(entry.name);
            card->setSectionText(entry.text);
        }
        return card;
    }
    case SectionListEntry::Kind::separator: {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("color: #E0E0E0; background: #E0E0E0;"));
        extras_ << line;
        return line;
    }
    case SectionListEntry::Kind::billingNotes: {
        const QStringList notes = parseBillingMessages(entry.text);
        auto* box = new QLabel(this);
        box->setObjectName(QStringLiteral("billingNotes_") + entry.key);
        box->setWordWrap(true);
        // The label reads rich text, so heading and notes are escaped; otherwise a "<" in a note
        // would be taken for markup.
        box->setTextFormat(Qt::RichText);
        QString html = QStringLiteral("<b>%1</b>").arg(
            AppTranslator::of(this).translate("conversation.billingNotices").toHtmlEscaped());
        for (const QString& note : notes)
            html += QStringLiteral("<br/>\u2022 ") + note.toHtmlEscaped();
        box->setText(html);
        box->setStyleSheet(QStringLiteral("background: #FFF8E1; border-radius: 8px; padding: 8px;"));
        box->setVisible(!notes.isEmpty());
        if (entry.key != kPrivate || notes.isEmpty()) {
            extras_ << box;
            return box;
        }
        // Under the private-billing messages, the partner's offer for the practice's specialty.
        auto* group = new QWidget(this);
        auto* layout = new QVBoxLayout(group);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        // The box becomes a child of the group and is deleted with it, so only the group is
        // entered in extras_.
        box->setParent(group);
        layout->addWidget(box);
        auto* hint = new PrivateBillingPartnerHint(specialty_, group);
        hint->setObjectName(QStringLiteral("privateBillingPartnerHint"));
        layout->addWidget(hint);
        extras_ << group;
        return group;
    }
    case SectionListEntry::Kind::placeholder:
        break;
    }
    const AppTranslator tr = AppTranslator::of(this);
    // Placeholder entries arrive here from the switch. Any state other than idle shows the
    // recording placeholder, idle shows a text.
    if (recording_.state != RecordingState::idle)
        return recordingPlaceholder_;
    emptyText_->setText(entry.text.isEmpty() ? tr.translate("conversation.noDataMessage")
                                             : tr.translate("conversation.recordingRunningMessage"));
    return emptyText_;
}

// While categories load or have failed, `next` stays empty, so the full path drops all cards and
// they are made anew afterwards. With an unchanged shape only titles and texts are set, which
// leaves the card widgets in place.
void SectionCardList::rebuild()
{
    QList<SectionListEntry> next;
    if (categories_.loading) {
        status_->clear();
    } else if (categories_.error) {
        status_->setText(AppTranslator::of(this).translateWith("error.loadingWithCategory",
                                                               {{"error", *categories_.error}}));
        status_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    } else {
        next = buildSectionCards(categories_.categories, record_, inputs_.patientType, viewLoading_);
    }
    const bool showStatus = !categories_.loading && categories_.error.has_value();
    // The same column as before: only the texts of the cards change, nothing is laid out again.
    const auto sameShape = [&] {
        if (next.size() != entries_.size())
            return false;
        // Names and texts are not compared, as the short path sets them. Notes and placeholders
        // force a full rebuild because their content is fixed when widgetFor() runs.
        for (qsizetype i = 0; i < next.size(); ++i) {
            if (next[i].kind != entries_[i].kind || next[i].key != entries_[i].key ||
                next[i].kind == SectionListEntry::Kind::billingNotes || next[i].kind == SectionListEntry::Kind::placeholder)
                return false;
        }
        return true;
    };
    if (sameShape() && status_->isHidden() == !showStatus && loadingBar_->isHidden() == !categories_.loading) {
        for (const SectionListEntry& entry : next) {
            if (entry.kind == SectionListEntry::Kind::card) {
                SectionCard* card = cards_.value(entry.key);
                card->setTitle(entry.name);
                card->setSectionText(entry.text);
            }
        }
        entries_ = next;
        return;
    }
    // Taking a widget out of the layout does not delete it, so cards and member widgets can be
    // added again below. The loop then removes what is left, such as the closing stretch.
    for (QWidget* widget : std::as_const(placed_))
        column_->removeWidget(widget);
    column_->removeWidget(status_);
    column_->removeWidget(loadingBar_);
    while (QLayoutItem* item = column_->takeAt(0))
        delete item;
    // Out of sight at once: they are deleted only once the event loop is back.
    for (QWidget* extra : std::as_const(extras_)) {
        extra->hide();
        extra->deleteLater();
    }
    extras_.clear();
    placed_.clear();
    emptyText_->hide();
    recordingPlaceholder_->hide();
    QSet<QString> keep;
    loadingBar_->setVisible(categories_.loading);
    if (categories_.loading)
        column_->addWidget(loadingBar_);
    if (showStatus) {
        column_->addWidget(status_);
        status_->show();
    } else {
        status_->hide();
    }
    for (int i = 0; i < next.size(); ++i) {
        QWidget* widget = widgetFor(next[i], i);
        if (next[i].kind == SectionListEntry::Kind::card)
            keep.insert(next[i].key);
        column_->addWidget(widget);
        // A notes label without any readable note has hidden itself in widgetFor(); showing it
        // regardless would bring up a box with nothing but its heading.
        if (next[i].kind != SectionListEntry::Kind::billingNotes || widget->isVisibleTo(this))
            widget->show();
        placed_ << widget;
    }
    column_->addStretch(1);
    // Cards whose key is no longer listed leave the map at once, while deleteLater() puts off
    // their destruction, so a card is not destroyed inside a call that it started itself.
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (!keep.contains(it.key())) {
            it.value()->deleteLater();
            it = cards_.erase(it);
        } else {
            ++it;
        }
    }
    entries_ = next;
}

}  // namespace nuvra
