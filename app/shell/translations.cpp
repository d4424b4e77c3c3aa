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

    // error.recording
    {"error.recording.audioDeviceBusy", "Das Mikrofon wird gerade von einer anderen Anwendung verwendet.", "Le microphone est utilisé par une autre application.", "The microphone is in use by another application."},
    {"error.recording.audioDropped", "Die Verbindung war zu lange unterbrochen: {seconds} s Audio sind verloren gegangen. Die Aufnahme läuft weiter.", "La connexion a été interrompue trop longtemps : {seconds} s d'audio ont été perdues. L'enregistrement continue.", "The connection was down too long: {seconds} s of audio were lost. The recording continues."},
    {"error.recording.audioNotDelivered", "Die letzten {seconds} s der Aufnahme haben den Server nicht erreicht. Die Dokumentation wurde gespeichert.", "Les dernières {seconds} s de l'enregistrement ne sont pas parvenues au serveur. La documentation a été enregistrée.", "The last {seconds} s of the recording never reached the server. The documentation has been saved."},
    {"error.recording.authFailed", "Ihre Sitzung ist abgelaufen. Bitte melden Sie sich erneut an.", "Votre session a expiré. Veuillez vous reconnecter.", "Your session has expired. Please sign in again."},
    {"error.recording.connectionFailed", "Die Verbindung zum Server konnte nicht hergestellt werden.", "Impossible de se connecter au serveur.", "Could not connect to the server."},
    {"error.recording.connectionLost", "Die Verbindung zum Server ist abgebrochen. Die Aufnahme wurde beendet.", "La connexion au serveur a été perdue. L'enregistrement a été arrêté.", "The connection to the server was lost. The recording was stopped."},
    {"error.recording.connectionTimeout", "Der Server antwortet nicht. Bitte versuchen Sie es erneut.", "Le serveur ne répond pas. Veuillez réessayer.", "The server does not respond. Please try again."},
    {"error.recording.micDenied", "Kein Zugriff auf das Mikrofon. Bitte erlauben Sie den Zugriff.", "Pas d'accès au microphone. Veuillez autoriser l'accès.", "No access to the microphone. Please allow access."},
    {"error.recording.micPermanentlyDenied", "Der Zugriff auf das Mikrofon ist gesperrt. Bitte erlauben Sie ihn in den Systemeinstellungen.", "L'accès au microphone est bloqué. Veuillez l'autoriser dans les réglages du système.", "Microphone access is blocked. Please allow it in the system settings."},
    {"error.recording.micUnavailable", "Das Mikrofon ist nicht verfügbar. Bitte prüfen Sie, ob es angeschlossen ist.", "Le microphone n'est pas disponible. Veuillez vérifier qu'il est branché.", "The microphone is not available. Please check that it is connected."},
    {"error.recording.noPatientId", "Aufnahme nicht möglich: Patienten-ID fehlt.", "Enregistrement impossible : l'identifiant du patient manque.", "Recording not possible: the patient ID is missing."},
    {"error.recording.serverError", "Der Transkriptionsdienst hat einen Fehler gemeldet.", "Le service de transcription a signalé une erreur.", "The transcription service reported an error."},
    {"error.recording.sessionRejected", "Der Server hat die Aufnahmesitzung abgelehnt.", "Le serveur a refusé la session d'enregistrement.", "The server rejected the recording session."},
    {"error.recording.stopNotDelivered", "Das Ende der Aufnahme hat den Server nicht erreicht; das Transkript kann unvollständig sein. Die Dokumentation wurde gespeichert.", "La fin de l'enregistrement n'est pas parvenue au serveur ; la transcription peut être incomplète. La documentation a été enregistrée.", "The end of the recording never reached the server; the transcript may be incomplete. The documentation has been saved."},
    {"error.recording.transcriptTimeout", "Das endgültige Transkript ist nicht rechtzeitig eingetroffen.", "La transcription finale n'est pas arrivée à temps.", "The final transcript did not arrive in time."},
    {"error.recording.unknown", "Bei der Aufnahme ist ein unbekannter Fehler aufgetreten.", "Une erreur inconnue s'est produite pendant l'enregistrement.", "An unknown error occurred during the recording."},

    // microphone
    {"microphone.header", "Mikrofon", "Microphone", "Microphone"},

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
