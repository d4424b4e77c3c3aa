#pragma once

#include "conversation/conversation_page.h"
#include "settings/category_configuration_service.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace nuvra {

class Navigator;
class PatientFormNotifier;

namespace test {

// Every section of the record as a category of its own, in the record's order.
QCoro::Task<QList<CategoryConfiguration>> everySection();

// Pushes the page and waits until its patient is ready and, when asked, loaded; `pushed` leaves the
// wait to the test.
enum class PageWait { pushed, ready, loaded };
ConversationPage* pushPage(Navigator& navigator, ConversationPage* page, PageWait wait = PageWait::ready);

// The conversation page as the send, export, hotkey and re-sort tests open it over the hosted fake:
// on the given record, with every section as its categories, pushed and waited for.
class ConversationPageFixture {
public:
    ConversationPageFixture(Navigator& navigator, PatientFormNotifier& holder);

    // A row of the hosted patients as the list opens it.
    static ConversationPageArguments patient(const QString& id, const QString& stored);
    // The record and every section; a test sets what it varies on top.
    ConversationPageOptions pageOptions() const;
    ConversationPage* openPage(ConversationPageArguments arguments, ConversationPageOptions options,
                               PageWait wait = PageWait::loaded);

private:
    Navigator& navigator_;
    PatientFormNotifier& holder_;
};

}  // namespace test
}  // namespace nuvra
