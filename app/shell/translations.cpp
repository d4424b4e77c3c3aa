// The texts of the program. One entry per line: key, German, French, English.
//
// German is the reference: formal "Sie", the words of a German practice. French and English keep
// the German billing and system names and gloss them where there is room.
//
// Glossary (de | fr | en):
//   Anamnese          | anamnèse                      | history
//   Befund            | examen clinique               | findings
//   Empfehlung        | recommandation                | recommendation
//   Diagnose          | diagnostic                    | diagnosis
//   GKV / privat      | GKV (régime légal) / privé    | statutory (GKV) / private
//   EBM-Ziffer        | code EBM                      | EBM code
//   GOÄ-Ziffer        | code GOÄ                      | GOÄ code
//   ICD-10-GM-Code    | code ICD-10-GM                | ICD-10-GM code
//   PVS               | PVS (logiciel de cabinet)     | PVS (practice software)
//   Kartei / Schein   | dossier (Kartei) / feuille de soins (Schein) | patient file (Kartei) / case sheet (Schein)
//   Textbaustein      | module de texte               | text module
//   Schnellvorlage    | modèle rapide                 | quick template
//   Aufnahme          | enregistrement                | recording
//   Patient           | patient                       | patient
//   Praxis            | cabinet                       | practice
//
// Texts have no plural forms: each reads right for one and for many. A placeholder "{name}" stands
// in all three languages of its entry. The windowSelection texts are written without umlauts,
// accents or ß.

#include "shell/translations.h"

namespace nuvra {
namespace {

constexpr TranslationEntry kEntries[] = {
    // common
    {"common.cancel", "Abbrechen", "Annuler", "Cancel"},
    {"common.save", "Speichern", "Enregistrer", "Save"},
    {"common.saving", "Speichern...", "Enregistrement...", "Saving..."},
    {"common.delete", "Löschen", "Supprimer", "Delete"},
    {"common.edit", "Bearbeiten", "Modifier", "Edit"},
    {"common.confirm", "Bestätigen", "Confirmer", "Confirm"},
    {"common.next", "Weiter", "Suivant", "Next"},
    {"common.close", "Schließen", "Fermer", "Close"},
    {"common.change", "Ändern", "Modifier", "Change"},
    {"common.waiting", "Warte...", "En attente...", "Waiting..."},
    {"common.error", "Fehler", "Erreur", "Error"},
    {"common.loading", "Lädt...", "Chargement...", "Loading..."},
    {"common.success", "Erfolgreich", "Succès", "Success"},
    {"common.logout", "Abmelden", "Déconnexion", "Logout"},
    {"common.add", "Hinzufügen", "Ajouter", "Add"},
    {"common.copy", "Kopieren", "Copier", "Copy"},
    {"common.copied", "Kopiert", "Copié", "Copied"},

    // help
    {"help.tooltip", "Hilfe-Center öffnen", "Ouvrir le centre d'aide", "Open help center"},
    {"help.openFailed", "Das Hilfe-Center konnte nicht geöffnet werden. Adresse: {url}", "Impossible d'ouvrir le centre d'aide. Adresse : {url}", "Could not open the help center. Address: {url}"},

    // windowSelection
    {"windowSelection.title", "Patientenfenster auswaehlen", "Selectionner la fenetre patient", "Select patient window"},
    {"windowSelection.noMatch", "Kein passendes Fenster gefunden. Bitte waehlen:", "Aucune fenetre correspondante trouvee. Veuillez selectionner:", "No matching window found. Please select:"},
    {"windowSelection.multipleMatches", "Mehrere passende Fenster gefunden. Bitte waehlen:", "Plusieurs fenetres correspondantes trouvees. Veuillez selectionner:", "Multiple matching windows found. Please select:"},
    {"windowSelection.noWindowFound", "Kein Praxissoftware-Fenster gefunden", "Aucune fenetre de logiciel de cabinet trouvee", "No practice software window found"},
};

}  // namespace

const std::span<const TranslationEntry> kTranslations(kEntries);

}  // namespace nuvra
