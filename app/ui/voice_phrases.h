#pragma once

#include <QString>

// What the doctor says to the speech backend's voice assistant, in the language it is spoken in. The coach
// card and the voice-mode hint show these, and the backend fakes speak them, so the two cannot drift apart.
namespace nuvra::voice_phrases {

struct Spoken {
    const char* language;
    const char* findingsExample;        // dictates straight into the findings
    const char* recommendationExample;  // rewrites the recommendation
    const char* exitWord;               // ends a directed dictation or an edit
};

inline constexpr Spoken kSpoken[] = {
    {"de", "Befund: Lunge frei, Herz rhythmisch.", "Ändere die Empfehlung: Kontrolle in zwei Wochen.", "fertig"},
    {"fr", "Examen clinique : poumons libres, cœur régulier.", "Modifie la recommandation : contrôle dans deux semaines.",
     "terminé"},
    {"en", "Findings: lungs clear, heart regular.", "Change the recommendation: follow-up in two weeks.", "done"},
};

// The phrases for a language; German for one without its own.
inline const Spoken& spoken(const QString& language)
{
    for (const Spoken& entry : kSpoken) {
        if (language == QLatin1StringView(entry.language)) {
            return entry;
        }
    }
    return kSpoken[0];
}

}
