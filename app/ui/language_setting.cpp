/*
 * Holds the application's language, starting from the system locale and replaced by a stored
 * preference or the user's choice. Each change of the value runs a slot that swaps Qt's own
 * translations and makes sure a language change event goes out. Widgets registered for
 * retranslation re-apply their texts on that event. Code without access to the holder can ask for
 * the current language code and gets German when there is no usable holder.
 */
#include "ui/language_setting.h"

#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "ui/app_translator.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>

#include <exception>

namespace nuvra {

namespace {

// Language subtags the registry has replaced; locales of older systems still carry them.
QString currentSubtag(const QString& code)
{
    static const std::pair<const char*, const char*> kReplaced[] = {
        {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}, {"tl", "fil"}, {"no", "nb"},
    };
    // The codes are matched exactly, so the caller passes a lower-case code already freed of
    // region and encoding.
    for (const auto& [old, current] : kReplaced) {
        if (code == QLatin1String(old)) {
            return QString::fromLatin1(current);
        }
    }
    return code;
}

}  // namespace

SystemLocaleSource systemLocaleSource()
{
    return [] { return QLocale::system().name(); };
}

QString detectSystemLanguage(const SystemLocaleSource& source)
{
    QString name;
    // An empty source function also ends up here, since calling it throws a std::exception; each
    // failure falls back to German.
    try {
        name = source();
    } catch (const std::exception& error) {
        log(QStringLiteral("Error detecting system locale: ") + QString::fromUtf8(error.what()));
        return QStringLiteral("de");
    } catch (...) {
        log(QStringLiteral("Error detecting system locale: unknown error"));
        return QStringLiteral("de");
    }
    // "de_AT", "de-AT", "fr_FR.UTF-8@euro": the language is what stands before the first separator.
    QString code = name;
    // Each separator cuts what the previous ones left, so the order does not matter: "en.UTF-8"
    // becomes "en.UTF" at the dash and "en" at the dot.
    for (const QChar separator : {u'_', u'-', u'.', u'@'}) {
        const qsizetype at = code.indexOf(separator);
        if (at >= 0) {
            code.truncate(at);
        }
    }
    code = currentSubtag(code.toLower());
    if (code == u"de" || code == u"fr" || code == u"en") {
        return code;
    }
    // Unsupported languages and an empty name arrive here: "it_IT" is cut to "it" and gives "de".
    return QStringLiteral("de");
}

// The base class is initialised before the members, so the locale source is read before the
// options are moved away.
LanguageSetting::LanguageSetting(Options options, QObject* parent)
    : StateHolder<QString>(detectSystemLanguage(options.localeSource), parent), options_(std::move(options))
{
    connect(this, &StateHolderBase::changed, this, &LanguageSetting::applyToolkitTranslator);
    // The initial value causes no change signal, so the first translator is installed by hand.
    applyToolkitTranslator();
}

LanguageSetting::~LanguageSetting()
{
    // The application does not own the translator and must let go of it before it is freed. At
    // shutdown the application object may already be gone.
    if (toolkitTranslator_ && QCoreApplication::instance()) {
        QCoreApplication::removeTranslator(toolkitTranslator_.get());
    }
}

// The store given in the options takes precedence over the global one. It is looked up at each
// call, so a global store created later is still found.
Preferences* LanguageSetting::store() const
{
    if (options_.preferences) {
        return options_.preferences.get();
    }
    return Preferences::hasInstance() ? &Preferences::instance() : nullptr;
}

void LanguageSetting::loadLanguagePreference()
{
    Preferences* preferences = store();
    if (!preferences || userChose_) {
        return;
    }
    if (const std::optional<QString> stored = preferences->getString(QString::fromLatin1(kPreferenceKey))) {
        setValue(*stored);
    } else if (preferences->contains(QString::fromLatin1(kPreferenceKey))) {
        log(QStringLiteral("Error loading language preference: the stored value is not a text"));
    }
}

void LanguageSetting::setLanguage(const QString& code)
{
    // The user's choice wins over a stored value that arrives later.
    userChose_ = true;
    // The flag is set before this check, so picking the language already in use still keeps a
    // later load from replacing it.
    if (code == value()) {
        return;
    }
    if (Preferences* preferences = store()) {
        if (auto written = preferences->setString(QString::fromLatin1(kPreferenceKey), code); !written) {
            log(QStringLiteral("Error saving language preference: ") + written.error().toString());
        }
    } else {
        log(QStringLiteral("Error saving language preference: no preferences store"));
    }
    // Reached even when saving failed, so the choice applies to the running program in any case.
    setValue(code);
}

QString LanguageSetting::effectiveLanguage() const
{
    return effectiveLanguageCode(value());
}

QLocale LanguageSetting::locale() const
{
    const QString code = effectiveLanguage();
    if (code == u"fr") {
        return QLocale(QLocale::French, QLocale::France);
    }
    if (code == u"en") {
        return QLocale(QLocale::English, QLocale::UnitedStates);
    }
    return QLocale(QLocale::German, QLocale::Germany);
}

void LanguageSetting::applyToolkitTranslator()
{
    const QString code = effectiveLanguage();
    // toolkitLanguage_ holds the last language applied, so a change that leads to the same
    // effective language does nothing.
    if (!options_.switchToolkitTranslator || !QCoreApplication::instance() || code == toolkitLanguage_) {
        return;
    }
    // A null string means that nothing has been applied yet; it must be read before the next line
    // overwrites it.
    const bool firstTime = toolkitLanguage_.isNull();
    toolkitLanguage_ = code;
    bool eventSent = false;
    if (toolkitTranslator_) {
        // The application still holds a pointer to the old translator, so it is removed there
        // before reset() deletes it.
        QCoreApplication::removeTranslator(toolkitTranslator_.get());  // posts a language change
        toolkitTranslator_.reset();
        eventSent = true;
    }
    // English keeps the toolkit's own English texts.
    if (code != u"en") {
        auto translator = std::make_unique<QTranslator>();
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (translator->load(QStringLiteral("qtbase_") + code, folder)) {
            QCoreApplication::installTranslator(translator.get());  // posts a language change
            toolkitTranslator_ = std::move(translator);
            eventSent = true;
        } else {
            log(QStringLiteral("Language: toolkit translations for ") + code + QStringLiteral(" not found in ") +
                folder);
        }
    }
    // Pages re-apply their texts on the language change event; send one when the toolkit did not.
    if (!eventSent && !firstTime) {
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::LanguageChange));
    }
}

void LanguageSetting::registerDefault()
{
    GlobalProviderContainer::registerDefaultFactory(
        QString::fromLatin1(kContainerKey), [](GlobalProviderContainer&) -> std::unique_ptr<QObject> {
            auto holder = std::make_unique<LanguageSetting>(Options{});
            // The stored preference is applied before the holder is handed out, so its first
            // reader already sees it.
            holder->loadLanguagePreference();
            return holder;
        });
}

LanguageSetting* LanguageSetting::of(GlobalProviderContainer& container)
{
    return container.read<LanguageSetting>(QString::fromLatin1(kContainerKey));
}

namespace {

class RetranslateFilter : public QObject {
public:
    // The filter is a child of the widget it watches and is deleted with it; whatever the callback
    // captures must stay valid for as long as the widget lives.
    RetranslateFilter(QWidget* widget, std::function<void()> apply) : QObject(widget), apply_(std::move(apply))
    {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::LanguageChange) {
            apply_();
        }
        // Returning false lets the widget handle the event itself as well.
        return false;
    }

private:
    std::function<void()> apply_;
};

}  // namespace

void retranslateOnLanguageChange(QWidget* widget, std::function<void()> apply)
{
    if (widget == nullptr || !apply) {
        return;
    }
    // Sets the texts for the current language at once, and has to run before the function is moved
    // into the filter. A second registration on the same widget adds another callback and does not
    // replace the first.
    apply();
    new RetranslateFilter(widget, std::move(apply));
}

QString currentLanguageCode()
{
    GlobalProviderContainer* container = globalProviderContainer();
    if (!container || container->isDisposed()) {
        return QStringLiteral("de");
    }
    try {
        if (LanguageSetting* holder = LanguageSetting::of(*container)) {
            // Returns the effective code and not the raw value, which can be whatever text was
            // stored.
            return holder->effectiveLanguage();
        }
    } catch (const std::exception&) {
        // No holder registered, or one that failed: German.
    }
    return QStringLiteral("de");
}

}  // namespace nuvra
