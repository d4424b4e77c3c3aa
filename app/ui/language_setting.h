#pragma once

#include "ui/state_holder.h"

#include <QLocale>
#include <QString>

#include <functional>
#include <memory>

class QTranslator;
class QWidget;

namespace nuvra {

class GlobalProviderContainer;
class Preferences;

// The operating system's locale name ("de_AT"); throws when it cannot be read.
using SystemLocaleSource = std::function<QString()>;
SystemLocaleSource systemLocaleSource();

// "de", "fr" or "en" from the system locale (deprecated codes such as "iw" read as their current
// ones); "de" for every other language and when the locale cannot be read.
QString detectSystemLanguage(const SystemLocaleSource& source = systemLocaleSource());

// The chosen language. Holds the code as chosen or stored, which may be one without texts ("it");
// everything that shows or passes the language on uses `effectiveLanguage`, which is "de" then.
class LanguageSetting : public StateHolder<QString> {
    Q_OBJECT
public:
    static constexpr const char* kContainerKey = "language";
    static constexpr const char* kPreferenceKey = "language";

    struct Options {
        SystemLocaleSource localeSource = systemLocaleSource();
        // The store; Preferences::instance() when empty (and nothing is stored when that is unset).
        std::shared_ptr<Preferences> preferences;
        // Whether the toolkit's own texts (context menus, standard buttons) follow the language.
        bool switchToolkitTranslator = true;
    };

    explicit LanguageSetting(Options options, QObject* parent = nullptr);
    ~LanguageSetting() override;

    // Reads the stored preference and takes it unless the user has chosen meanwhile; run once by
    // the container's factory.
    void loadLanguagePreference();

    // Stores the code and makes it the value; a failing store is logged and the value changes
    // all the same. The same code again writes nothing.
    void setLanguage(const QString& code);

    QString effectiveLanguage() const;
    QLocale locale() const;

    // Registers the factory with the process-wide defaults (start-up calls this once).
    static void registerDefault();
    // The holder of the container; created on first read.
    static LanguageSetting* of(GlobalProviderContainer& container);

private:
    Preferences* store() const;
    void applyToolkitTranslator();

    Options options_;
    bool userChose_ = false;
    QString toolkitLanguage_;
    std::unique_ptr<QTranslator> toolkitTranslator_;
};

// Calls `apply` now and again on every language change that reaches the widget, so that labels,
// tooltips and texts built from state are set anew. The link ends with the widget.
void retranslateOnLanguageChange(QWidget* widget, std::function<void()> apply);

// The language the process shows now, as an effective code; "de" when there is no holder.
QString currentLanguageCode();

}  // namespace nuvra
