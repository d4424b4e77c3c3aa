#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace nuvra {

// QString::toLower, with a quick path for text within Latin-1, where each upper-case letter has
// exactly one lower-case form 32 places on (A–Z, À–Þ without ×).
QString lowerCased(const QString& text);

// The code as a look-up key: trimmed, upper case, one final "." removed.
QString stripTrailingDot(const QString& text);

// A class title without trailing code references and "unspecified" phrases, white space collapsed.
QString cleanDiagnosisTitle(const QString& title);

// The display name of a code from its own and its parent's cleaned titles: its own, or the
// parent's when it has none.
QString relativeDiagnosisName(const QString& own, const QString& parent);

// Display names for code → class title pairs (codes unique, in file order): each code's own cleaned
// title (the parent's when empty), colliding siblings told apart again, unspecified diagnoses
// marked "o.n.A.".
QHash<QString, QString> normalizeDiagnosisNames(const QList<std::pair<QString, QString>>& titles);

// The same names, and the cleaned titles, in the order of `titles`.
struct DiagnosisNames {
    QStringList names;
    QStringList cleanedTitles;
};
DiagnosisNames nameDiagnoses(const QList<std::pair<QString, QString>>& titles);

}  // namespace nuvra
