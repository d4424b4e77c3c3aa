// How a question over the page's barrier answers: only its confirming button says yes.

#include "ui/question_dialog.h"
#include "ui/dialog_support.h"

#include "support/test_support.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

class DismissibleDialogUiTest : public ::testing::Test {
protected:
    DismissibleDialogUiTest()
    {
        window.resize(640, 480);
        page = new QWidget(&window);
        page->setGeometry(window.rect());
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~DismissibleDialogUiTest() override { test::endPendingWork(); }

    QDialog* shownDialog(const QString& name) const
    {
        QDialog* found = nullptr;
        test::waitUntil([&] {
            found = window.findChild<QDialog*>(name);
            return found != nullptr && found->isVisible();
        });
        return found;
    }
    QList<QWidget*> visibleBarriers() const
    {
        QList<QWidget*> shown;
        for (QWidget* barrier : window.findChildren<QWidget*>(QStringLiteral("dialog-barrier")))
            if (barrier->isVisible())
                shown << barrier;
        return shown;
    }

    enum class Way { scrim, escape, closedPage, cancel, confirm };
    struct Row {
        const char* name;
        Way way;
        bool answer;
    };
    static constexpr Row kRows[] = {{"a click outside", Way::scrim, false},
                                    {"Escape", Way::escape, false},
                                    {"the page closed", Way::closedPage, false},
                                    {"cancel", Way::cancel, false},
                                    {"confirm", Way::confirm, true}};

    // Answers the open dialog the row's way; the button is the one named for that role.
    void answer(QDialog* dialog, Way way, const QString& confirmName)
    {
        switch (way) {
        case Way::scrim: {
            // A click on the dialog itself answers nothing.
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
            ASSERT_TRUE(dialog->isVisible());
            const QList<QWidget*> barriers = visibleBarriers();
            ASSERT_EQ(barriers.size(), 1);
            QTest::mouseClick(barriers.first(), Qt::LeftButton, {}, QPoint(5, 5));
            break;
        }
        case Way::escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case Way::closedPage:
            delete page;
            break;
        case Way::cancel:
            dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
            break;
        case Way::confirm:
            dialog->findChild<QPushButton*>(confirmName)->click();
            break;
        }
    }
    void renewPage()
    {
        if (!page) {
            page = new QWidget(&window);
            page->setGeometry(window.rect());
            page->show();
        }
    }

    QWidget window;
    QPointer<QWidget> page;
};

TEST_F(DismissibleDialogUiTest, AQuestionSaysYesOnlyByItsButton)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        renewPage();
        auto asking = askQuestion(page, QStringLiteral("question"), QStringLiteral("Löschen?"),
                                  QStringLiteral("Wirklich löschen?"), QStringLiteral("Abbrechen"),
                                  QStringLiteral("Löschen"), true);
        QDialog* dialog = shownDialog(QStringLiteral("question"));
        ASSERT_NE(dialog, nullptr);
        // The page behind is covered while it asks.
        ASSERT_EQ(visibleBarriers().size(), 1);
        answer(dialog, row.way, QStringLiteral("confirm"));
        EXPECT_EQ(test::await(std::move(asking)), row.answer);
        EXPECT_TRUE(test::waitUntil([&] { return visibleBarriers().isEmpty(); })) << "the page stays covered";
    }
}

TEST_F(DismissibleDialogUiTest, AnAwaitedDialogGivesItsResultAndLeavesNoBarrier)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        renewPage();
        auto* dialog = new QDialog(page);
        dialog->setObjectName(QStringLiteral("plain"));
        auto* column = new QVBoxLayout(dialog);
        column->addWidget(new QLabel(QStringLiteral("Überschreiben?"), dialog));
        auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), dialog);
        cancel->setObjectName(QStringLiteral("cancel"));
        auto* overwrite = new QPushButton(QStringLiteral("Überschreiben"), dialog);
        overwrite->setObjectName(QStringLiteral("overwrite"));
        column->addWidget(cancel);
        column->addWidget(overwrite);
        QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
        QObject::connect(overwrite, &QPushButton::clicked, dialog, &QDialog::accept);
        QPointer<QDialog> guard(dialog);
        auto shown = showDismissibleDialog(dialog);
        ASSERT_EQ(shownDialog(QStringLiteral("plain")), dialog);
        answer(dialog, row.way, QStringLiteral("overwrite"));
        EXPECT_EQ(test::await(std::move(shown)) == QDialog::Accepted, row.answer);
        EXPECT_TRUE(test::waitUntil([&] { return visibleBarriers().isEmpty(); }));
        delete guard.data();
    }
}

TEST_F(DismissibleDialogUiTest, WithoutAWindowTheDialogStillAnswers)
{
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("alone"));
    auto shown = showDismissibleDialog(dialog);
    ASSERT_TRUE(test::waitUntil([&] { return dialog->isVisible(); }));
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(test::await(std::move(shown)), QDialog::Rejected);
    delete dialog;
    EXPECT_EQ(test::await(showDismissibleDialog(nullptr)), QDialog::Rejected);
}

}  // namespace
}  // namespace nuvra
