/*
 * Drives the update prompt and progress dialogs through a real page widget, with a stubbed update
 * check and install target so no download or installation is involved. Two tests build a dialog
 * directly and inspect it. The other two run scheduleUpdateCheck as a coroutine, find the
 * resulting prompt among the application's top-level widgets, click a button and wait for the flow
 * to finish. The outcome is then read from the page's snack bar and from which dialogs are still
 * visible.
 */
#include "settings/update_prompt_dialog.h"

#include "settings/install_target.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

class RefusingTarget final : public InstallTarget {
public:
    // The error is a translation key, not display text; the failure test expects the snack bar to
    // show its translation.
    std::expected<QString, QString> locate() const override { return std::unexpected(QStringLiteral("update.linuxNotAppImage")); }
    std::expected<void, QString> probeWritable(const QString&) const override { return {}; }
    bool handOver(const QString&, const QString&, const QString&) override { return false; }
};

// The default notes contain markup on purpose, so a label that interpreted it would show different
// text. Pass std::nullopt for an update without notes.
UpdateInfo available(std::optional<QString> notes = QStringLiteral("<b>Neu</b>: schnellere Suche"))
{
    return UpdateInfo{QStringLiteral("builds/n.zip"), QStringLiteral("1.4.0 (29)"), std::move(notes), QByteArray(32, 'd'),
                      QByteArray(64, 's')};
}

template <typename T>
T* openDialog(QWidget* page)
{
    // Qt also lists hidden top-level widgets and those of other parents, hence the visibility and
    // parent checks. A dialog that was closed but not yet deleted therefore counts as not open.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<T*>(widget); dialog && dialog->isVisible() && dialog->parentWidget() == page) {
            return dialog;
        }
    }
    return nullptr;
}

class UpdatePromptUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page.resize(800, 600);
        page.show();
    }
    // An empty result means either that the page has no messenger or that no snack is showing.
    QString snackText() const
    {
        SnackBarMessenger* messenger = SnackBarMessenger::of(&page);
        return messenger && messenger->current() ? messenger->current()->messageText() : QString();
    }
    QWidget page;
};

TEST_F(UpdatePromptUiTest, ThePromptShowsTheVersionAndTheNotesAsPlainText)
{
    UpdatePromptDialog dialog(available(), &page);
    dialog.show();
    EXPECT_EQ(dialog.contentText(), AppTranslator::of(&page).translateWith("update.versionAvailable",
                                                                            {{QStringLiteral("version"), QStringLiteral("1.4.0 (29)")}}));
    EXPECT_EQ(dialog.notesText(), QStringLiteral("<b>Neu</b>: schnellere Suche"));
    // With Qt::AutoText, Qt guesses the format from the content, and the <b> tag would turn the
    // notes into rich text. Every label must therefore set its format explicitly.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        EXPECT_NE(label->textFormat(), Qt::AutoText) << label->text().toStdString();
    }
    EXPECT_FALSE(dialog.grab().isNull());

    // Version and notes are both optional; without them the dialog must still open, with empty
    // texts.
    UpdateInfo bare = available(std::nullopt);
    bare.versionName.reset();
    UpdatePromptDialog plain(bare, &page);
    plain.show();
    EXPECT_TRUE(plain.contentText().isEmpty());
    EXPECT_TRUE(plain.notesText().isEmpty());
}

TEST_F(UpdatePromptUiTest, InstallNowShowsProgressThenTheReasonOfTheFailure)
{
    UpdateCheckSchedule schedule;
    schedule.delay = std::chrono::milliseconds(10);
    schedule.check = []() -> QCoro::Task<std::optional<UpdateInfo>> { co_return available(); };
    schedule.install.target = std::make_shared<RefusingTarget>();
    bool done = false;
    // The lambda captures nothing and takes parameters instead: parameters are kept in the
    // coroutine frame, while captures would die with the temporary lambda at the end of this
    // statement. Completion is reported through the flag.
    [](QPointer<QWidget> p, UpdateCheckSchedule s, bool* finished) -> QCoro::Task<void> {
        co_await scheduleUpdateCheck(p, std::move(s));
        *finished = true;
    }(&page, schedule, &done);
    UpdatePromptDialog* prompt = nullptr;
    // The predicate also stores the dialog it finds, so prompt is non-null once this assertion
    // passes.
    ASSERT_TRUE(test::waitUntil([&] { return (prompt = openDialog<UpdatePromptDialog>(&page)) != nullptr; }));
    QTest::mouseClick(prompt->installButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(snackText(), AppTranslator::of(&page).translate("update.linuxNotAppImage"));
    // The progress dialog must be gone once the failure has been reported.
    EXPECT_EQ(openDialog<UpdateProgressDialog>(&page), nullptr);
}

TEST_F(UpdatePromptUiTest, LaterClosesAndAHiddenPageGetsNoPrompt)
{
    UpdateCheckSchedule schedule;
    schedule.delay = std::chrono::milliseconds(0);
    int checks = 0;
    schedule.check = [&checks]() -> QCoro::Task<std::optional<UpdateInfo>> {
        ++checks;
        co_return available();
    };
    schedule.mayShow = [](QWidget*) { return false; };
    // Waiting for the whole flow makes the missing prompt meaningful: the check ran once, and only
    // mayShow held the dialog back.
    test::await(scheduleUpdateCheck(&page, schedule));
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(openDialog<UpdatePromptDialog>(&page), nullptr);

    // An empty callable imposes no veto, so the same schedule now reaches the prompt.
    schedule.mayShow = {};
    bool done = false;
    [](QPointer<QWidget> p, UpdateCheckSchedule s, bool* finished) -> QCoro::Task<void> {
        co_await scheduleUpdateCheck(p, std::move(s));
        *finished = true;
    }(&page, schedule, &done);
    UpdatePromptDialog* prompt = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (prompt = openDialog<UpdatePromptDialog>(&page)) != nullptr; }));
    QTest::mouseClick(prompt->laterButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    // Declining is not a failure, so it leaves no message and starts no progress dialog.
    EXPECT_TRUE(snackText().isEmpty());
    EXPECT_EQ(openDialog<UpdateProgressDialog>(&page), nullptr);
}

TEST_F(UpdatePromptUiTest, TheProgressDialogCannotBeDismissed)
{
    UpdateProgressDialog progress(&page);
    progress.show();
    // Escape rejects and hides an ordinary QDialog; this one has to stay visible.
    QTest::keyClick(&progress, Qt::Key_Escape);
    EXPECT_TRUE(progress.isVisible());
}

}  // namespace
}  // namespace nuvra
