#pragma once

// A fresh home with its own automation_config.json for the automation pages, the one writer
// reset, and helpers to read what a page stored.

#include "automation/automation_service.h"
#include "automation/sequence_saving.h"
#include "integration/automation_config_loader.h"
#include "integration/config_backup_trigger.h"
#include "integration/patient_validator.h"
#include "platform/config_paths.h"
#include "platform/json_values.h"
#include "platform/preferences.h"
#include "platform/ui_automation/in_memory_desktop.h"
#include "support/test_support.h"
#include "ui/snack_bar_messenger.h"

#include <QAbstractButton>
#include <QApplication>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvra::test {

class AutomationPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::make_unique<IsolatedHome>();
        ConfigPaths::setInstance(std::make_unique<ConfigPaths>());
        AutomationConfigLoader::setInstance(std::make_unique<AutomationConfigLoader>());
        AutomationSetupStore::setInstance(std::make_unique<AutomationSetupStore>());
        Preferences::setInstance(preferences);
        setConfigBackupTrigger([this](const QString& type) { backups << type; });
    }
    void TearDown() override
    {
        endPendingWork();
        setConfigBackupTrigger(nullptr);
        PatientValidator::clearWindowCache();
        AutomationSetupStore::setInstance(nullptr);
        AutomationConfigLoader::setInstance(nullptr);
        ConfigPaths::setInstance(nullptr);
        Preferences::setInstance(nullptr);
        home.reset();
    }

    QString configPath() const { return ConfigPaths::instance().cachedConfigFilePath(); }
    void writeConfig(const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(configPath()).absolutePath());
        QFile file(configPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        ConfigPaths::instance().invalidateSetupCache();
    }
    QByteArray configBytes() const
    {
        QFile file(configPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    json::Object storedDocument() const
    {
        auto parsed = json::parseObject(configBytes());
        return parsed ? *parsed : json::Object{};
    }
    // The stored sequence as compact JSON.
    QString storedSequence() const
    {
        const json::Object document = storedDocument();
        const json::Value* sequence = document.find(QStringLiteral("sequence"));
        return sequence ? QString::fromUtf8(json::write(*sequence).value()) : QString();
    }
    // A folder where the file belongs: every write fails, whoever runs the test.
    void blockConfigFile()
    {
        QFile::remove(configPath());
        ASSERT_TRUE(QDir().mkpath(configPath() + "/blocked"));
        ConfigPaths::instance().invalidateSetupCache();
    }
    static QString messageOn(QWidget* page)
    {
        SnackBarMessenger* messenger = SnackBarMessenger::of(page);
        return messenger && messenger->current() ? messenger->current()->messageText() : QString();
    }
    // Every message shown on the page from now on, in order.
    struct Messages {
        QStringList seen;
    };
    static void watchMessages(QWidget* page, Messages& messages)
    {
        SnackBarMessenger* messenger = SnackBarMessenger::of(page);
        ASSERT_NE(messenger, nullptr);
        messenger->setTimeScale(0.01);
        QObject::connect(messenger, &SnackBarMessenger::currentChanged, page, [messenger, &messages] {
            if (messenger->current())
                messages.seen << messenger->current()->messageText();
        });
    }

    // A click on a check box or radio button once it has been laid out: before that it has no size
    // and the click would miss.
    static void clickButton(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(waitUntil([&] { return button->isVisible() && !button->size().isEmpty(); }));
        // On the indicator: only it and the label's text take a click, not the rest of a wide box.
        QStyleOptionButton option;
        option.initFrom(button);
        const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
        const QRect indicator = button->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
        QTest::mouseClick(button, Qt::LeftButton, {}, indicator.isEmpty() ? button->rect().center() : indicator.center());
    }

    // The shown top-level widget of that name, once it is there; null if it never comes.
    template <typename T>
    static T* modal(const char* name)
    {
        T* found = nullptr;
        waitUntil([&] {
            for (QWidget* widget : QApplication::allWidgets())
                if (widget->objectName() == QLatin1String(name) && widget->isVisible())
                    found = qobject_cast<T*>(widget);
            return found != nullptr;
        });
        return found;
    }

    std::unique_ptr<IsolatedHome> home;
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    QStringList backups;
};

// The automation pages on the demo practice system's desktop.
class DemoDesktopPagesTest : public AutomationPagesTest {
protected:
    void SetUp() override
    {
        AutomationPagesTest::SetUp();
        auto loaded = InMemoryDesktop::fromFile(fixturePath("automation/pvs_desktop.json"));
        ASSERT_TRUE(loaded.has_value());
        desktop = *loaded;
        AutomationService::setBackend(desktop);
    }
    void TearDown() override
    {
        AutomationService::setBackend(nullptr);
        AutomationPagesTest::TearDown();
    }

    std::shared_ptr<InMemoryDesktop> desktop;
};

}  // namespace nuvra::test
