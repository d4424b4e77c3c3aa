/*
 * Shows the profile page, where the doctor edits name and specialty, chooses the writing style and
 * manages the findings categories. The constructor only builds the widgets; startPage then starts
 * the loads. For the profile, loadUserData fills the saved values and the fields, edits are
 * compared with those saved values, and refresh derives the visibility and the save button from
 * the result. saveUserInfo writes the differences, and a changed specialty also resets the
 * category card, which shares the same page object and template list.
 */
#include "settings/findings_categories_screen.h"

#include "platform/error_reporter.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/supabase/supabase_client.h"
#include "settings/category_configuration_service.h"
#include "settings/findings_templates.h"
#include "settings/output_mode.h"
#include "settings/writing_style_section.h"
#include "ui/app_translator.h"
#include "ui/error_messages.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace nuvra {
namespace {

// The constant exists for its initializer: running the lambda at static initialization enters the
// route in the table without any call from elsewhere. The route's argument is ignored.
const bool registered = [] {
    RouteTable::registerRoute(QString::fromLatin1(FindingsCategoriesScreen::kRoute),
                              [](const QVariant&) -> QWidget* { return new FindingsCategoriesScreen(); });
    return true;
}();

const QString kPrefix = QStringLiteral("[FindingsCategoriesScreen] ");

QLabel* plain(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// A row with username and specialty becomes "{columns: specialty, username}", as QJsonObject
// returns its keys sorted.
QString rowText(const QJsonObject& row)
{
    // The row's fields by name only: a user name is no content for the log.
    return QStringLiteral("{columns: ") + row.keys().join(QStringLiteral(", ")) + QLatin1Char('}');
}

}  // namespace

// These are the values stored in the users table, not display texts. fillSpecialties looks up a
// label for each, so a new entry also wants a translation under "profile.specialty." plus the
// value; without one the raw value is shown.
QStringList specialtyChoices()
{
    return {QStringLiteral("augenheilkunde"), QStringLiteral("gyn_praxis"), QStringLiteral("hno"),
            QStringLiteral("hno_praxis"),     QStringLiteral("neurochirurgie"), QStringLiteral("osteopathie")};
}

// The list and the output mode come from the caller, else from the shared container, else they are
// created as children of this page and deleted with it. Both must be settled before the widgets
// are built, because WritingStyleSection and buildCategoriesCard use them at once.
FindingsCategoriesScreen::FindingsCategoriesScreen(SupabaseClient* client, QWidget* parent,
                                                   FindingsTemplateList* templates, OutputModeNotifier* outputMode)
    : AppPage(parent), client_(client), templates_(templates), outputMode_(outputMode)
{
    setObjectName(QStringLiteral("FindingsCategoriesScreen"));
    GlobalProviderContainer* container = globalProviderContainer();
    // A disposed container counts as none, so the page then falls back to its own objects.
    const bool shared = container != nullptr && !container->isDisposed();
    if (templates_ == nullptr) {
        templates_ = shared ? &FindingsTemplateList::of(*container) : new FindingsTemplateList(client_, this);
    }
    if (outputMode_ == nullptr) {
        outputMode_ = shared ? &OutputModeNotifier::of(*container) : new OutputModeNotifier(client_, this);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buildPageTitleBar(QStringLiteral("Profil"), 1200));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setMaximumWidth(1200);
    auto* column = new QVBoxLayout(content);
    auto* card = new QWidget(content);
    card->setStyleSheet(theme::cardStyle());
    auto* cardLayout = new QVBoxLayout(card);
    QLabel* heading = plain(QStringLiteral("Benutzerinformationen"), card);
    heading->setFont(theme::font(16, QFont::Bold));
    cardLayout->addWidget(heading);
    spinner_ = new QProgressBar(card);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    cardLayout->addWidget(spinner_);
    fields_ = new QWidget(card);
    auto* fieldLayout = new QVBoxLayout(fields_);
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    fieldLayout->addWidget(plain(QStringLiteral("Name"), fields_));
    name_ = new QLineEdit(fields_);
    name_->setObjectName(QStringLiteral("profile-name"));
    name_->setStyleSheet(theme::inputStyle());
    fieldLayout->addWidget(name_);
    fieldLayout->addWidget(plain(text("profile.specialty"), fields_));
    specialty_ = new QComboBox(fields_);
    specialty_->setObjectName(QStringLiteral("profile-specialty"));
    fieldLayout->addWidget(specialty_);
    save_ = new QPushButton(QStringLiteral("Speichern"), fields_);
    save_->setObjectName(QStringLiteral("profile-save"));
    save_->setStyleSheet(theme::filledButtonStyle());
    fieldLayout->addWidget(save_);
    cardLayout->addWidget(fields_);
    column->addWidget(card);
    writingStyle_ = new WritingStyleSection(outputMode_, content);
    column->addWidget(writingStyle_);
    column->addWidget(buildCategoriesCard());
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    // The comparison is made on trimmed text: with "Anna" saved, typing "Anna " does not enable
    // the save button, "Anna B" does.
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& typed) {
        nameChanged_ = typed.trimmed() != savedName_.value_or(QString());
        refresh();
    });
    // activated fires only when the user picks an entry. The clearing and reselecting in
    // fillSpecialties therefore does not overwrite selectedSpecialty_.
    connect(specialty_, &QComboBox::activated, this, [this](int index) {
        selectedSpecialty_ = specialty_->itemData(index).toString();
        refresh();
    });
    connect(save_, &QPushButton::clicked, this, [this] { fireAndForget(saveUserInfo()); });
    refresh();
}

// Looked up at each use instead of being stored, and the result may be null, which both callers
// check.
SupabaseClient* FindingsCategoriesScreen::client() const
{
    return client_ != nullptr ? client_ : SupabaseClient::instance();
}

// None of the loads waits for another, so the user fields, the writing style and the categories
// can appear in any order.
void FindingsCategoriesScreen::startPage()
{
    fireAndForget(loadUserData());
    loadOutputModeIfIdle();
    templates_->ensureLoaded();
}

void FindingsCategoriesScreen::loadOutputModeIfIdle()
{
    outputMode_->loadIfIdle();
}

// A stored specialty outside the known choices is appended, so that it stays visible and selected
// instead of being silently lost. With nothing selected the index is -1 and the box stays blank.
void FindingsCategoriesScreen::fillSpecialties()
{
    QStringList choices = specialtyChoices();
    if (selectedSpecialty_ && !selectedSpecialty_->isEmpty() && !choices.contains(*selectedSpecialty_)) {
        choices << *selectedSpecialty_;
    }
    const AppTranslator tr = AppTranslator::of(this);
    specialty_->clear();
    for (const QString& value : choices) {
        const std::optional<TextKey> key = TranslationTable::builtIn().find(QStringLiteral("profile.specialty.") + value);
        specialty_->addItem(key ? tr.translate(*key) : value, value);
    }
    specialty_->setCurrentIndex(selectedSpecialty_ ? specialty_->findData(*selectedSpecialty_) : -1);
}

// To be called after any change to the flags or values it reads; it is what keeps the save button
// in step. The button is enabled only while no save runs and something differs from the saved
// state.
void FindingsCategoriesScreen::refresh()
{
    spinner_->setVisible(isLoadingUser_);
    fields_->setVisible(!isLoadingUser_);
    save_->setEnabled(!isSaving_ && (nameChanged_ || selectedSpecialty_ != savedSpecialty_));
    save_->setText(isSaving_ ? QStringLiteral("…") : QStringLiteral("Speichern"));
}

QCoro::Task<void> FindingsCategoriesScreen::loadUserData()
{
    QPointer<FindingsCategoriesScreen> self(this);
    SupabaseClient* hosted = client();
    const std::optional<SupabaseUser> user = hosted != nullptr ? hosted->auth().currentUser() : std::nullopt;
    if (!user) {
        log(kPrefix + QStringLiteral("No current user found"));
        co_return;
    }
    // Remembered before the query, as saveUserInfo refuses to run without it. If the query fails,
    // the fields still appear and can be saved.
    userId_ = user->id;
    log(kPrefix + QStringLiteral("_loadUserData - Querying users table with user_id: ") + user->id);
    const TableQuery query = hosted->from(QStringLiteral("users")).select(QStringLiteral("username, specialty")).eq(QStringLiteral("user_id"), user->id);
    const auto row = co_await query.single();
    if (!self) {
        co_return;
    }
    if (!row) {
        log(kPrefix + QStringLiteral("_loadUserData - ERROR querying users table: ") + row.error().toString());
        log(kPrefix + QStringLiteral("_loadUserData - Failed to load user data: ") + row.error().toString());
        isLoadingUser_ = false;
        fillSpecialties();
        refresh();
        showAppSnackBar(this, AppNotice{.kind = ToastKind::error, .title = QStringLiteral("Fehler beim Laden der Benutzerdaten"),
                                        .message = errorMessageFor(this, row.error())});
        co_return;
    }
    log(kPrefix + QStringLiteral("_loadUserData - Users query successful: ") + rowText(*row));
    const QJsonValue name = row->value(QLatin1String("username"));
    const QJsonValue specialty = row->value(QLatin1String("specialty"));
    // A second load (a retry) never overwrites what the doctor has typed meanwhile.
    const bool edited = !isLoadingUser_ && (nameChanged_ || selectedSpecialty_ != savedSpecialty_);
    savedName_ = name.isString() ? name.toString().trimmed() : QString();
    // The default for a missing specialty goes into the saved value too. It is thus preselected
    // without counting as a change, and is not written back by itself.
    savedSpecialty_ = specialty.isString() ? specialty.toString() : QStringLiteral("hno_praxis");
    isLoadingUser_ = false;
    if (!edited) {
        selectedSpecialty_ = savedSpecialty_;
        name_->setText(name.isString() ? name.toString() : QString());
    }
    // Computed again here because setText emits no signal when the text is unchanged, and is
    // skipped altogether when the doctor has edited.
    nameChanged_ = name_->text().trimmed() != *savedName_;
    fillSpecialties();
    refresh();
}

// Sends only the columns that differ, so a changed name alone leaves the specialty in the table
// untouched. isSaving_ is set before the first suspension, which makes a second click return at
// the check.
QCoro::Task<void> FindingsCategoriesScreen::saveUserInfo()
{
    const bool specialtyChanged = selectedSpecialty_ != savedSpecialty_;
    if ((!nameChanged_ && !specialtyChanged) || !userId_ || isSaving_) {
        co_return;
    }
    QPointer<FindingsCategoriesScreen> self(this);
    isSaving_ = true;
    refresh();
    const QString trimmed = name_->text().trimmed();
    QJsonObject update;
    if (nameChanged_) {
        update.insert(QStringLiteral("username"), trimmed);
    }
    if (specialtyChanged && selectedSpecialty_) {
        update.insert(QStringLiteral("specialty"), *selectedSpecialty_);
    }
    log(kPrefix + QStringLiteral("_saveUserInfo - Updating users table with user_id: ") + *userId_);
    log(kPrefix + QStringLiteral("_saveUserInfo - Updates: ") + rowText(update));
    SupabaseClient* hosted = client();
    if (hosted == nullptr) {
        co_return;
    }
    // Held apart from self, since the list may be shared and outlive the page; it must then still
    // be told to reload.
    QPointer<FindingsTemplateList> templates(templates_);
    const TableQuery query = hosted->from(QStringLiteral("users")).update(update).eq(QStringLiteral("user_id"), *userId_);
    const auto written = co_await query.execute();
    if (!written) {
        log(kPrefix + QStringLiteral("_saveUserInfo - ERROR updating users table: ") + written.error().toString());
        if (self) {
            // The saved values and nameChanged_ are left as they were, so the button becomes
            // active again and the same changes can be sent once more.
            isSaving_ = false;
            refresh();
            showAppSnackBar(self, AppNotice{.kind = ToastKind::error, .title = QStringLiteral("Fehler beim Speichern des Profils"),
                                            .message = errorMessageFor(self, written.error())});
        }
        co_return;
    }
    log(kPrefix + QStringLiteral("_saveUserInfo - Update successful"));
    if (!self) {
        // The saved profile holds also when its page has closed meanwhile.
        CategoryConfigurationService::instance().clearCache();
        if (specialtyChanged && templates) {
            templates->invalidate();
        }
        co_return;
    }
    afterProfileSaved(specialtyChanged);
    savedName_ = trimmed;
    savedSpecialty_ = selectedSpecialty_;
    nameChanged_ = false;
    isSaving_ = false;
    refresh();
    showAppSnackBar(this, AppNotice{.kind = ToastKind::success, .title = QStringLiteral("Profil aktualisiert"), .message = QString()});
}

void FindingsCategoriesScreen::afterProfileSaved(bool specialtyChanged)
{
    // The specialty decides the preset categories; the cached values follow the saved profile.
    CategoryConfigurationService::instance().clearCache();
    // Open row edits refer to categories of the former specialty, so they end before the list is
    // read again. A mere change of name leaves them alone.
    if (specialtyChanged) {
        clearEditStates();
        templates_->invalidate();
    }
}

}  // namespace nuvra
