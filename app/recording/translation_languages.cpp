#include "recording/translation_languages.h"

#include <QRegularExpression>

#include <algorithm>

namespace nuvra {

const QList<TranslationLanguageNames>& translationLanguageNames()
{
    static const QList<TranslationLanguageNames> names = {
        {"af", "Afrikaans", "Afrikaans", "Afrikaans", "Afrikaans"},
        {"sq", "Albanisch", "Albanais", "Albanian", "Shqip"},
        {"ar", "Arabisch", "Arabe", "Arabic", "العربية"},
        {"az", "Aserbaidschanisch", "Azéri", "Azerbaijani", "Azərbaycan dili"},
        {"eu", "Baskisch", "Basque", "Basque", "Euskara"},
        {"be", "Belarussisch", "Biélorusse", "Belarusian", "Беларуская"},
        {"bn", "Bengalisch", "Bengali", "Bengali", "বাংলা"},
        {"bs", "Bosnisch", "Bosniaque", "Bosnian", "Bosanski"},
        {"bg", "Bulgarisch", "Bulgare", "Bulgarian", "Български"},
        {"ca", "Katalanisch", "Catalan", "Catalan", "Català"},
        {"zh", "Chinesisch", "Chinois", "Chinese", "中文"},
        {"hr", "Kroatisch", "Croate", "Croatian", "Hrvatski"},
        {"cs", "Tschechisch", "Tchèque", "Czech", "Čeština"},
        {"da", "Dänisch", "Danois", "Danish", "Dansk"},
        {"nl", "Niederländisch", "Néerlandais", "Dutch", "Nederlands"},
        {"en", "Englisch", "Anglais", "English", "English"},
        {"et", "Estnisch", "Estonien", "Estonian", "Eesti"},
        {"fi", "Finnisch", "Finnois", "Finnish", "Suomi"},
        {"fr", "Französisch", "Français", "French", "Français"},
        {"gl", "Galicisch", "Galicien", "Galician", "Galego"},
        {"el", "Griechisch", "Grec", "Greek", "Ελληνικά"},
        {"gu", "Gujarati", "Gujarati", "Gujarati", "ગુજરાતી"},
        {"he", "Hebräisch", "Hébreu", "Hebrew", "עברית"},
        {"hi", "Hindi", "Hindi", "Hindi", "हिन्दी"},
        {"hu", "Ungarisch", "Hongrois", "Hungarian", "Magyar"},
        {"id", "Indonesisch", "Indonésien", "Indonesian", "Bahasa Indonesia"},
        {"it", "Italienisch", "Italien", "Italian", "Italiano"},
        {"ja", "Japanisch", "Japonais", "Japanese", "日本語"},
        {"kn", "Kannada", "Kannada", "Kannada", "ಕನ್ನಡ"},
        {"kk", "Kasachisch", "Kazakh", "Kazakh", "Қазақ тілі"},
        {"ko", "Koreanisch", "Coréen", "Korean", "한국어"},
        {"lv", "Lettisch", "Letton", "Latvian", "Latviešu"},
        {"lt", "Litauisch", "Lituanien", "Lithuanian", "Lietuvių"},
        {"mk", "Mazedonisch", "Macédonien", "Macedonian", "Македонски"},
        {"ms", "Malaiisch", "Malais", "Malay", "Bahasa Melayu"},
        {"ml", "Malayalam", "Malayalam", "Malayalam", "മലയാളം"},
        {"mr", "Marathi", "Marathi", "Marathi", "मराठी"},
        {"no", "Norwegisch", "Norvégien", "Norwegian", "Norsk"},
        {"fa", "Persisch", "Persan", "Persian", "فارسی"},
        {"pl", "Polnisch", "Polonais", "Polish", "Polski"},
        {"pt", "Portugiesisch", "Portugais", "Portuguese", "Português"},
        {"pa", "Panjabi", "Pendjabi", "Punjabi", "ਪੰਜਾਬੀ"},
        {"ro", "Rumänisch", "Roumain", "Romanian", "Română"},
        {"ru", "Russisch", "Russe", "Russian", "Русский"},
        {"sr", "Serbisch", "Serbe", "Serbian", "Српски"},
        {"sk", "Slowakisch", "Slovaque", "Slovak", "Slovenčina"},
        {"sl", "Slowenisch", "Slovène", "Slovenian", "Slovenščina"},
        {"es", "Spanisch", "Espagnol", "Spanish", "Español"},
        {"sw", "Swahili", "Swahili", "Swahili", "Kiswahili"},
        {"sv", "Schwedisch", "Suédois", "Swedish", "Svenska"},
        {"tl", "Tagalog", "Tagalog", "Tagalog", "Tagalog"},
        {"ta", "Tamil", "Tamoul", "Tamil", "தமிழ்"},
        {"te", "Telugu", "Télougou", "Telugu", "తెలుగు"},
        {"th", "Thailändisch", "Thaï", "Thai", "ไทย"},
        {"tr", "Türkisch", "Turc", "Turkish", "Türkçe"},
        {"uk", "Ukrainisch", "Ukrainien", "Ukrainian", "Українська"},
        {"ur", "Urdu", "Ourdou", "Urdu", "اردو"},
        {"vi", "Vietnamesisch", "Vietnamien", "Vietnamese", "Tiếng Việt"},
        {"cy", "Walisisch", "Gallois", "Welsh", "Cymraeg"},
        {"de", "Deutsch", "Allemand", "German", "Deutsch"},
    };
    return names;
}

const QStringList& pickerLanguageCodes()
{
    static const QStringList codes = [] {
        QStringList out;
        for (const TranslationLanguageNames& names : translationLanguageNames()) {
            if (QLatin1StringView(names.code) != QLatin1StringView("de"))
                out << QString::fromLatin1(names.code);
        }
        return out;
    }();
    return codes;
}

const QStringList& quickTranslationLanguages()
{
    static const QStringList codes = {QStringLiteral("tr"), QStringLiteral("ar"), QStringLiteral("ru"),
                                      QStringLiteral("uk"), QStringLiteral("pl"), QStringLiteral("en"),
                                      QStringLiteral("ro"), QStringLiteral("fa")};
    return codes;
}

namespace {

const TranslationLanguageNames* namesOf(const QString& code)
{
    const QString lower = code.toLower();
    for (const TranslationLanguageNames& names : translationLanguageNames()) {
        if (lower == QLatin1StringView(names.code))
            return &names;
    }
    return nullptr;
}

}  // namespace

QString languageDisplayName(const QString& code, const QString& uiLanguage)
{
    if (code.isEmpty())
        return {};
    const TranslationLanguageNames* names = namesOf(code);
    if (!names)
        return code.toUpper();
    const char* name = names->german;
    if (uiLanguage == QLatin1StringView("fr"))
        name = names->french;
    else if (uiLanguage == QLatin1StringView("en"))
        name = names->english;
    return QString::fromUtf8(name);
}

QString languageNativeName(const QString& code)
{
    if (code.isEmpty())
        return {};
    if (const TranslationLanguageNames* names = namesOf(code))
        return QString::fromUtf8(names->native);
    return languageDisplayName(code, QStringLiteral("de"));
}

Qt::LayoutDirection translationTextDirection(const QString& code)
{
    static const QStringList rtl = {QStringLiteral("ar"), QStringLiteral("fa"), QStringLiteral("he"), QStringLiteral("ur")};
    return rtl.contains(code.toLower()) ? Qt::RightToLeft : Qt::LeftToRight;
}

QString formatTurnTime(qint64 milliseconds)
{
    const qint64 minutes = milliseconds / 60000;
    const qint64 seconds = (milliseconds / 1000) % 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
}

bool isDoctorTurn(const TranslationTurn& turn)
{
    return turn.source == QLatin1StringView("de");
}

QList<SpeakerSegment> splitSpeakerSegments(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral("Speaker\\s+(\\w+):\\s*"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QList<SpeakerSegment> segments;
    auto it = marker.globalMatch(text);
    if (!it.hasNext()) {
        const QString whole = text.trimmed();
        if (!whole.isEmpty())
            segments.append({std::nullopt, whole});
        return segments;
    }
    qsizetype from = 0;
    std::optional<QString> speaker;
    const auto close = [&](qsizetype end) {
        const QString piece = text.mid(from, end - from).trimmed();
        if (!piece.isEmpty())
            segments.append({speaker, piece});
    };
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        close(match.capturedStart());
        speaker = match.captured(1);
        from = match.capturedEnd();
    }
    close(text.size());
    return segments;
}

QStringList filterPickerLanguages(const QString& query, const QString& uiLanguage)
{
    const QString needle = query.trimmed().toLower();
    QList<std::pair<QString, QString>> kept;  // lower-cased name, code
    for (const QString& code : pickerLanguageCodes()) {
        const QString name = languageDisplayName(code, uiLanguage).toLower();
        if (needle.isEmpty() || code.contains(needle) || name.contains(needle) ||
            languageNativeName(code).toLower().contains(needle))
            kept.append({name, code});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList codes;
    for (const auto& entry : kept)
        codes << entry.second;
    return codes;
}

QStringList translationMenuLanguages(const std::optional<QString>& lastUsed)
{
    QStringList codes;
    if (lastUsed && !lastUsed->isEmpty())
        codes << *lastUsed;
    for (const QString& code : quickTranslationLanguages()) {
        if (!codes.contains(code))
            codes << code;
    }
    return codes;
}

}  // namespace nuvra
