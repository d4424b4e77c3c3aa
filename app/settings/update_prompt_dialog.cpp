/*
 * Carries an update offer from a delayed check to the install. scheduleUpdateCheck waits, checks,
 * shows the prompt and, when it is accepted, goes on to installFromPrompt, which keeps a modal
 * progress dialog up during the download. Both coroutines hold the page through a QPointer and
 * test it again after waiting, since it may be destroyed while they are suspended. Updates that
 * were put off are kept in one list for the whole process, in memory only.
 */
#include "settings/update_prompt_dialog.h"

#include "platform/pending_work.h"

#include "platform/log.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include <qcoro/qcorotimer.h>

namespace nuvra {
namespace {

// A missing key and a key the built-in table lacks both end in the general update error.
QString reasonText(const QObject* context, const std::optional<QString>& key)
{
    const AppTranslator tr = AppTranslator::of(context);
    if (key) {
        if (const std::optional<TextKey> entry = TranslationTable::builtIn().find(*key)) {
            return tr.translate(*entry);
        }
    }
    return tr.translate("error.update");
}

// Shared by every page of the run; no lock guards it, so it must be used from the GUI thread.
std::vector<UpdateInfo>& postponedUpdates()
{
    static std::vector<UpdateInfo> updates;
    return updates;
}

}  // namespace

bool isUpdatePostponed(const UpdateInfo& update)
{
    const std::vector<UpdateInfo>& postponed = postponedUpdates();
    return std::find(postponed.begin(), postponed.end(), update) != postponed.end();
}

void forgetPostponedUpdates()
{
    postponedUpdates().clear();
}

// The buttons end the dialog through accept and reject, so the choice is read from its result.
// Escape also rejects and therefore counts as "later".
UpdatePromptDialog::UpdatePromptDialog(UpdateInfo update, QWidget* parent) : QDialog(parent), update_(std::move(update))
{
    const AppTranslator tr = AppTranslator::of(parent);
    setObjectName(QStringLiteral("UpdatePromptDialog"));
    setWindowTitle(tr.translate("update.available"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(this);
    title->setTextFormat(Qt::PlainText);
    title->setText(tr.translate("update.available"));
    title->setFont(theme::font(18, QFont::Bold));
    layout->addWidget(title);
    content_ = new QLabel(this);
    content_->setTextFormat(Qt::PlainText);  // the manifest's text
    content_->setWordWrap(true);
    if (update_.versionName) {
        content_->setText(tr.translateWith("update.versionAvailable", {{QStringLiteral("version"), *update_.versionName}}));
    }
    content_->setVisible(update_.versionName.has_value());
    layout->addWidget(content_);
    notes_ = new QLabel(this);
    notes_->setTextFormat(Qt::PlainText);
    notes_->setWordWrap(true);
    notes_->setText(update_.releaseNotes.value_or(QString()));
    notes_->setVisible(update_.releaseNotes.has_value());
    layout->addSpacing(8);
    layout->addWidget(notes_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    later_ = new QPushButton(tr.translate("update.later"), this);
    later_->setStyleSheet(theme::textButtonStyle());
    install_ = new QPushButton(tr.translate("update.installNow"), this);
    install_->setStyleSheet(theme::filledButtonStyle());
    buttons->addWidget(later_);
    buttons->addWidget(install_);
    layout->addLayout(buttons);
    connect(later_, &QPushButton::clicked, this, &QDialog::reject);
    connect(install_, &QPushButton::clicked, this, &QDialog::accept);
}

QString UpdatePromptDialog::contentText() const
{
    // isVisibleTo tells whether the label would show once the dialog does, so the text can be read
    // before the dialog is on screen.
    return content_->isVisibleTo(this) ? content_->text() : QString();
}

QString UpdatePromptDialog::notesText() const
{
    return notes_->isVisibleTo(this) ? notes_->text() : QString();
}

UpdateProgressDialog::UpdateProgressDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("UpdateProgressDialog"));
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    auto* spinner = new QProgressBar(this);
    // A range from 0 to 0 makes the bar run without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    layout->addWidget(spinner);
    auto* text = new QLabel(this);
    text->setTextFormat(Qt::PlainText);
    text->setText(AppTranslator::of(parent).translate("update.downloading"));
    text->setObjectName(QStringLiteral("UpdateProgressText"));
    layout->addWidget(text);
}

QCoro::Task<void> installFromPrompt(QPointer<QWidget> page, UpdateInfo update, UpdateInstallOptions options)
{
    if (!page) {
        co_return;
    }
    // The dialog is the page's child and is deleted with it, so it may be gone when the install
    // returns.
    QPointer<UpdateProgressDialog> progress = new UpdateProgressDialog(page);
    progress->setModal(true);
    progress->show();
    const bool installed = co_await UpdateService::downloadAndInstall(std::move(update), std::move(options));
    // The modal progress dialog is left up, so the page takes no input while the app shuts down.
    if (installed) {
        co_return;  // the app is ending
    }
    if (progress) {
        progress->hide();
        progress->deleteLater();
    }
    // downloadAndInstall clears the key when it starts, so a key found here comes from this
    // attempt or later, not from an earlier one.
    if (page && page->isVisible()) {
        showErrorSnackBar(page, reasonText(page, UpdateService::lastErrorKey()));
    }
}

QCoro::Task<void> scheduleUpdateCheck(QPointer<QWidget> page, UpdateCheckSchedule schedule)
{
    if (!page) {
        co_return;
    }
    // Ends early when the page goes or pending work is cancelled, so no frame outlives either.
    const bool waited = co_await PendingWork::sleep(page, schedule.delay);
    if (!waited || !page) {
        co_return;
    }
    std::optional<UpdateInfo> found;
    if (schedule.check) {
        found = co_await schedule.check();
    } else {
        found = co_await UpdateService::checkForUpdate();
    }
    // Evaluated anew at each call, because the page can be hidden or destroyed during the waits.
    const auto mayShow = [&] {
        return page && page->isVisible() && (!schedule.mayShow || schedule.mayShow(page));
    };
    if (!found || isUpdatePostponed(*found)) {
        co_return;
    }
    // A click under way belongs to what it was aimed at, not to a prompt that appears beneath it.
    if (const bool released = co_await waitForPointerRelease(page.data()); !released || !mayShow()) {
        co_return;
    }
    auto* prompt = new UpdatePromptDialog(*found, page);
    // The prompt deletes itself on closing, so only the returned answer may be used after the
    // await.
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    const int answer = co_await showDialog(prompt);
    if (!page) {
        co_return;  // the prompt went with its page: nobody answered it
    }
    if (answer != QDialog::Accepted) {
        // The same update may have been put off in another prompt while this one was open; the
        // list holds it once.
        if (!isUpdatePostponed(*found)) {
            postponedUpdates().push_back(*found);
        }
        co_return;
    }
    co_await installFromPrompt(page, *found, std::move(schedule.install));
}

}  // namespace nuvra
