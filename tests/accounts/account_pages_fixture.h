/*
 * Shows account pages in a real navigator with the app's route table, on top of the hosted client
 * and fake service of the base fixture. A test opens a page by route, types into its fields as a
 * user would, and then reads the route stack, a dialog or the snack bar. The navigator is shown at
 * a fixed size because the helpers look for visible widgets.
 */
#pragma once

// The account pages in the real route table, against the loopback auth service.

#include "platform/http_client.h"
#include "shell/app_routes.h"
#include "ui/form_fields.h"
#include "ui/navigator.h"
#include "ui/snack_bar_messenger.h"

#include "hosted_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

namespace nuvra::test {

class AccountPagesFixture : public HostedFixture {
protected:
    void SetUp() override
    {
        // The base comes first: it starts the fake and installs the client that the pages work
        // with.
        HostedFixture::SetUp();
        HttpClient::setInstance(&http);
        installAppRoutes(navigator);
        navigator.resize(1280, 720);
        navigator.show();
    }

    void TearDown() override
    {
        // A dialog left open by a failed test is a top-level widget of its own and would be found
        // by openDialog() in the next test.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
                dialog->reject();
            }
        }
        HttpClient::setInstance(nullptr);
        HostedFixture::TearDown();
    }

    template <typename Page>
    Page* open(const QString& route, const QVariant& arguments = {})
    {
        // An unknown route is recorded as a failure but does not stop the helper.
        EXPECT_TRUE(navigator.pushNamed(route, arguments));
        spinFor(std::chrono::milliseconds(5));  // the page starts on the event loop
        return qobject_cast<Page*>(navigator.currentPage());
    }

    QString currentRoute() const
    {
        const auto route = navigator.currentRoute();
        return route ? route->name : QString();
    }

    QStringList routeNames() const
    {
        QStringList names;
        for (const auto& route : navigator.routes()) {
            names << route.name;
        }
        return names;
    }

    static void type(FormField* field, const QString& text)
    {
        field->edit()->clear();
        QTest::keyClicks(field->edit(), text);
    }

    template <typename Dialog>
    Dialog* openDialog() const
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<Dialog*>(widget); dialog != nullptr && dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    // The text of the snack bar now on the current page, if any.
    QString snackBarText() const
    {
        SnackBarMessenger* messenger = SnackBarMessenger::of(navigator.currentPage());
        return messenger != nullptr && messenger->current() != nullptr ? messenger->current()->messageText()
                                                                       : QString();
    }

    Navigator navigator;
};

}  // namespace nuvra::test
