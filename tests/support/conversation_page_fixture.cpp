#include "support/conversation_page_fixture.h"

#include "record/patient_form_data.h"
#include "support/test_support.h"
#include "ui/navigator.h"

#include <gtest/gtest.h>

namespace nuvra::test {

QCoro::Task<QList<CategoryConfiguration>> everySection()
{
    QList<CategoryConfiguration> categories;
    int order = 0;
    for (const QString& key : PatientFormData::sectionKeys()) {
        CategoryConfiguration category;
        category.key = key;
        category.displayName = key;
        category.order = order++;
        categories.append(category);
    }
    co_return categories;
}

ConversationPage* pushPage(Navigator& navigator, ConversationPage* page, PageWait wait)
{
    navigator.push(page);
    if (wait != PageWait::pushed) {
        EXPECT_TRUE(test::waitUntil([&] { return page->patientReady() && (wait == PageWait::ready || !page->isLoading()); }));
    }
    return page;
}

ConversationPageFixture::ConversationPageFixture(Navigator& navigator, PatientFormNotifier& holder)
    : navigator_(navigator), holder_(holder)
{
}

ConversationPageArguments ConversationPageFixture::patient(const QString& id, const QString& stored)
{
    return ConversationPageArguments{id, stored, std::nullopt, std::nullopt, false, std::nullopt};
}

ConversationPageOptions ConversationPageFixture::pageOptions() const
{
    PatientFormNotifier* holder = &holder_;
    return ConversationPageOptions{.holder = [holder] { return holder; }, .categories = &everySection};
}

ConversationPage* ConversationPageFixture::openPage(ConversationPageArguments arguments, ConversationPageOptions options,
                                                    PageWait wait)
{
    return pushPage(navigator_, new ConversationPage(std::move(arguments), std::move(options)), wait);
}

}  // namespace nuvra::test
