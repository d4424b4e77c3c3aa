#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

namespace nuvra {

// The code as a look-up key: trimmed, upper case, one final "." removed.
QString stripTrailingDot(const QString& text);

// A class title without trailing code references and "unspecified" phrases, white space collapsed.
QString cleanDiagnosisTitle(const QString& title);

// The display name of a code from its own and its parent's cleaned titles.
QString relativeDiagnosisName(const QString& own, const QString& parent);

// Display names for code → class title pairs (codes unique, in file order): relative to the parent
// category, colliding siblings told apart again, unspecified diagnoses marked "o.n.A.".
// `cleanedTitles`, when given, receives every code's cleaned title as well.
QHash<QString, QString> normalizeDiagnosisNames(const QList<std::pair<QString, QString>>& titles,
                                                QHash<QString, QString>* cleanedTitles = nullptr);

}  // namespace nuvra
