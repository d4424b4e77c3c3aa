/*
 * Covers the template picker dialog and the offer to upload an ICD register. The picker gets its
 * loading, confirming and applying steps as coroutines in its options, so the tests decide when
 * each one ends and whether it fails. The offer runs against the hosted fixture's fake server with
 * in-memory preferences, and counters show whether the question was asked and the register opened.
 * Both flows are asynchronous, so results are read after await or waitUntil.
 */
#include "content/icd_register_nudge.h"
#include "integration/pvs_template_picker_dialog.h"

#include "accounts/hosted_fixture.h"
#include "content/icd_code_matcher.h"
#include "integration/config_restore.h"
#include "integration/pvs_preset_store.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/preferences.h"
#include "support/record_conformance.h"
#include "ui/app_translator.h"

#include <QJsonArray>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

QString tr(TextKey key)
{
    return AppTranslator::of().translate(key);
}

// The pvs value is the same for each preset, even the one shown as "Duria API"; the tests tell
// presets apart by id, name, type and mode.
PvsPreset preset(qint64 id, const QString& name, const QString& type, const QString& mode)
{
    PvsPreset p;
    p.id = id;
    p.pvs = QStringLiteral("medistar");
    p.displayName = name;
    p.configType = type;
    p.automationMode = mode;
    return p;
}

// Taking the list by value moves it into the coroutine frame, so a caller may pass a temporary and
// fetch the result later.
QCoro::Task<QList<PvsPreset>> presetsOf(QList<PvsPreset> list)
{
    co_return list;
}

QCoro::Task<bool> yes(bool answer)
{
    co_return answer;
}

TEST(PvsTemplateTest, ModeTitlesAndConfirmationLines)
{
    EXPECT_EQ(automationModeTitleKey(AppTranslator::of(), QStringLiteral("gdt")), tr("automation.modeSelection.fileTransfer.title"));
    EXPECT_EQ(automationModeTitleKey(AppTranslator::of(), QStringLiteral("cdp")), tr("automation.modeSelection.browser.title"));
    EXPECT_FALSE(automationModeTitleKey(AppTranslator::of(), QStringLiteral("telepathy")).has_value());
    // A native preset yields three lines with the question first and the caveat last. A mode
    // without a title drops its line, and a type other than native drops the caveat, which leaves
    // one line for the second preset.
    const QStringList native = PvsTemplatePickerDialog::confirmationLines(nullptr, preset(1, "Medistar", "native", "native"));
    EXPECT_EQ(native.size(), 3);
    EXPECT_EQ(native[0], AppTranslator::of().translateWith("pvsTemplate.confirmBody", {{QStringLiteral("name"), "Medistar"}}));
    EXPECT_EQ(native[2], tr("pvsTemplate.nativeCaveat"));
    const QStringList odd = PvsTemplatePickerDialog::confirmationLines(nullptr, preset(2, "X", "cdp", "telepathy"));
    EXPECT_EQ(odd.size(), 1);  // no mode line, no caveat
}

TEST(PvsTemplateUiTest, PickerStatesFailedApplyAndNoStaleError)
{
    QList<PvsPreset> presets{preset(1, "Medistar nativ", "native", "native"), preset(2, "Duria API", "api_integration", "api")};
    int attempts = 0;
    // The apply step reads this by reference at the time of the call. Resetting it later turns the
    // same options from failing to succeeding without building them again.
    std::optional<QString> failWith = QStringLiteral("Template payload not found");
    PvsTemplatePickerOptions options;
    options.loadPresets = [&] { return presetsOf(presets); };
    options.confirm = [](QWidget*, PvsPreset) { return yes(true); };
    options.apply = [&](PvsPreset) -> QCoro::Task<std::expected<void, QString>> {
        ++attempts;
        if (failWith)
            co_return std::unexpected(*failWith);
        co_return std::expected<void, QString>{};
    };
    {
        PvsTemplatePickerDialog dialog(options);
        dialog.show();
        // Progress shows from the start, before start() has run, so an unloaded dialog is not
        // mistaken for an empty one.
        EXPECT_TRUE(dialog.showsProgress());  // not loaded yet
        await(dialog.start());
        EXPECT_FALSE(dialog.showsProgress());
        ASSERT_EQ(dialog.list()->count(), 2);
        // The capture has to exist before the apply, since the failure is logged during it.
        LogCapture logs;
        await(dialog.applyTemplate(presets[0]));
        EXPECT_EQ(attempts, 1);
        // The doctor sees a general translated message, while the raw reason goes to the log. The
        // dialog stays open with Cancel usable and no applied preset, so another attempt is
        // possible.
        EXPECT_EQ(dialog.errorText(), tr("pvsTemplate.applyFailed"));
        EXPECT_TRUE(logs.contains(QStringLiteral("[PVS_TEMPLATE] Apply failed: Template payload not found")));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.cancelButton()->isEnabled());
        EXPECT_FALSE(dialog.applied().has_value());
    }
    // A new opening shows no error of the last one, and a good apply closes with the preset.
    failWith.reset();
    PvsTemplatePickerDialog again(options);
    again.show();
    await(again.start());
    EXPECT_FALSE(again.errorText().has_value());
    await(again.applyTemplate(presets[1]));
    ASSERT_TRUE(again.applied().has_value());
    EXPECT_EQ(again.applied()->id, 2);

    // The copy keeps the confirm and apply steps and replaces the loader alone. A successful load
    // of zero presets is a state of its own, not an error.
    PvsTemplatePickerOptions none = options;
    none.loadPresets = [] { return presetsOf({}); };
    PvsTemplatePickerDialog empty(none);
    empty.show();
    await(empty.start());
    EXPECT_TRUE(empty.showsEmpty());
}

TEST(PvsTemplateUiTest, WhileApplyingCancelIsOffAndTheListHidden)
{
    // This flag holds the apply step open. It and the owner of the sleep are declared before the
    // dialog, so they outlive it.
    bool release = false;
    QObject owner;
    PvsTemplatePickerOptions options;
    options.loadPresets = [] { return presetsOf({preset(1, "Medistar", "native", "native")}); };
    options.confirm = [](QWidget*, PvsPreset) { return yes(true); };
    options.apply = [&release, &owner](PvsPreset) -> QCoro::Task<std::expected<void, QString>> {
        while (!release)
            co_await PendingWork::sleep(&owner, std::chrono::milliseconds(5));
        co_return std::expected<void, QString>{};
    };
    PvsTemplatePickerDialog dialog(options);
    dialog.show();
    await(dialog.start());
    // The task is kept rather than awaited here; awaiting it would block until the apply ended,
    // and the state in between could not be checked.
    auto running = dialog.applyTemplate(dialog.presets()->first());
    ASSERT_TRUE(waitUntil([&] { return dialog.isApplying(); }));
    EXPECT_FALSE(dialog.cancelButton()->isEnabled());
    EXPECT_TRUE(dialog.showsProgress());
    EXPECT_TRUE(dialog.list()->isHidden());
    release = true;
    // The apply coroutine refers to locals of this test, so it is run to its end before they go
    // out of scope.
    await(std::move(running));
    EXPECT_TRUE(dialog.applied().has_value());
}

// Sets up a signed-in user, a matcher on the fake server and a visible page to ask on. The
// preferences live as long as one test, so an answer given in one does not reach the next.
class IcdRegisterNudgeIntegrationTest : public test::HostedFixture {
protected:
    void SetUp() override
    {
        HostedFixture::SetUp();
        ASSERT_TRUE(home.isValid());
        userId = fake.addUser(QStringLiteral("medistar@example.org"), QStringLiteral("Sprechstunde-2024!"));
        seedSession(userId);
        matcher = std::make_unique<IcdCodeMatcher>(QPointer<SupabaseClient>(client.get()), home.path(), nullptr,
                                                   IcdCodeMatcherOptions{3s});
        page.show();
    }
    void TearDown() override
    {
        // Order matters: pending work may still use the matcher, and the matcher points to the
        // client of the base fixture. So work ends first, then the matcher goes, then the base.
        test::endPendingWork();
        matcher.reset();
        HostedFixture::TearDown();
    }
    // Builds options whose question answers at once with the given choice; nullopt plays a doctor
    // who closes the question without choosing.
    IcdRegisterNudgeOptions options(std::optional<IcdRegisterNudgeChoice> choice)
    {
        IcdRegisterNudgeOptions o;
        o.matcher = matcher.get();
        o.preferences = &preferences;
        // A lambda coroutine keeps its captures in the closure and not in its own frame, so the
        // options must live until the call has finished. Awaiting within the same full expression
        // ensures that.
        o.ask = [this, choice](QWidget*) -> QCoro::Task<std::optional<IcdRegisterNudgeChoice>> {
            ++asked;
            co_return choice;
        };
        o.openRegister = [this](QWidget*) { ++opened; };
        return o;
    }

    QTemporaryDir home;
    QString userId;
    std::unique_ptr<IcdCodeMatcher> matcher;
    InMemoryPreferences preferences;
    QWidget page;
    int asked = 0;
    int opened = 0;
};

TEST_F(IcdRegisterNudgeIntegrationTest, OfferedToMedistarUntilAnsweredOnce)
{
    // Another system gets no question at all, although an answer is ready.
    await(maybeShowIcdRegisterNudge(&page, "albis", options(IcdRegisterNudgeChoice::later)));
    EXPECT_EQ(asked, 0);
    // Dismissed without a choice: asked again next time.
    await(maybeShowIcdRegisterNudge(&page, "medistar", options(std::nullopt)));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(preferences.contains(QString::fromLatin1(kIcdRegisterNudgeDismissed)));
    await(maybeShowIcdRegisterNudge(&page, "medistar", options(IcdRegisterNudgeChoice::upload)));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(opened, 1);
    // An answer stores the flag, and the last call then stays silent: asked goes 0, 1, 2 and
    // remains 2.
    EXPECT_EQ(preferences.getBool(QString::fromLatin1(kIcdRegisterNudgeDismissed)), true);
    await(maybeShowIcdRegisterNudge(&page, "medistar", options(IcdRegisterNudgeChoice::upload)));
    EXPECT_EQ(asked, 2);
}

TEST_F(IcdRegisterNudgeIntegrationTest, ARowStrictRegisterSuppressesTheOffer)
{
    // Both rows carry the id of the signed-in user. The strict flag sits on the user and the codes
    // on the "icd" category; together they make the matcher report a strict register.
    fake.setRows(QStringLiteral("users"), QJsonArray{QJsonObject{{"user_id", userId}, {"icd_row_strict", true}}});
    fake.setRows(QStringLiteral("user_report_categories"),
                 QJsonArray{QJsonObject{{"user_id", userId}, {"category_key", "icd"}, {"system_prompt", QJsonValue()},
                                        {"code_catalog", QJsonArray{QJsonObject{{"code", "H93.1"}, {"description", "Tinnitus"}}}}}});
    await(maybeShowIcdRegisterNudge(&page, "medistar", options(IcdRegisterNudgeChoice::later)));
    // Shows that the silence comes from the loaded register and not from a stored answer, as the
    // preferences are still empty here.
    EXPECT_TRUE(matcher->hasRegisterStrict());
    EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace nuvra
