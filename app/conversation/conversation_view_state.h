#pragma once

#include "record/patient_type.h"
#include "conversation/transcript_view.h"

#include <QObject>
#include <QString>

#include <optional>

namespace nuvra {

class GlobalProviderContainer;

// The view state of the open conversation page, read by its pieces (side panel, selectors, cards).
struct ConversationViewState {
    static constexpr double kMinSidePanelWidth = 250.0;
    static constexpr double kMaxSidePanelWidth = 700.0;

    bool isLoading = true;
    double sidePanelWidth = 450.0;
    bool sidebarCollapsed = true;
    QString patientName;
    QString patientNameNotice;
    PatientType patientType = PatientType::gkv;
    std::optional<QString> patientGender;  // "m" or "f"
    bool useTestAudio = false;
    std::optional<QString> translateLanguage;  // none for German
    TranscriptView transcriptView = TranscriptView::original;

    bool operator==(const ConversationViewState&) const = default;
    QString toString() const;
};

class ConversationViewStateNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    static ConversationViewStateNotifier* of(GlobalProviderContainer& container);

    const ConversationViewState& state() const { return state_; }

    void setLoading(bool loading);
    // Kept between 250 and 700.
    void setSidePanelWidth(double width);
    void setSidebarCollapsed(bool collapsed);
    void setPatientName(const QString& name, const QString& notice = {});
    void setPatientType(PatientType type);
    // Only "m" and "f" are genders; anything else clears it.
    void setPatientGender(const std::optional<QString>& gender);
    void setUseTestAudio(bool use);
    // "de" is the documentation language: nothing to translate.
    void setTranslateLanguage(const std::optional<QString>& language);
    void setTranscriptView(TranscriptView view);
    // A new patient: original transcript, no gender, no translation, in one change.
    void resetForPatient();
    void replace(ConversationViewState next);

signals:
    void changed();

private:
    ConversationViewState state_;
};

namespace providers {
inline const QString conversationViewState = QStringLiteral("conversationViewStateProvider");
}

}  // namespace nuvra
