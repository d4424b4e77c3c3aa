#pragma once

#include "platform/supabase/supabase_client.h"
#include "settings/output_mode_section.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace nuvra {

class GlobalProviderContainer;

// "prosaic" stays, every other value (none included) is "short".
QString normalizeOutputMode(const std::optional<QString>& value);
bool isKnownOutputMode(const std::optional<QString>& value);

// How the backend phrases the history and findings and, apart, the recommendation.
struct OutputModeSettings {
    QString outputMode = QStringLiteral("short");
    QString outputModeRecommendation = QStringLiteral("short");
    bool isLoading = false;
    bool isSaving = false;

    // Given modes pass through normalizeOutputMode; omitted fields keep their value.
    OutputModeSettings copyWith(std::optional<QString> mode = std::nullopt,
                                std::optional<QString> recommendation = std::nullopt,
                                std::optional<bool> loading = std::nullopt,
                                std::optional<bool> saving = std::nullopt) const;
    OutputModeSettings withSection(OutputModeSection section, const QString& value) const;
    QString modeOf(OutputModeSection section) const;
    bool operator==(const OutputModeSettings&) const = default;
};

// The two columns of the signed-in user's row in "users".
class OutputModeService {
public:
    explicit OutputModeService(SupabaseClient* client = nullptr) : client_(client) {}

    // (documentation, recommendation); ("short", "short") without a user or on failure.
    QCoro::Task<std::pair<QString, QString>> load() const;
    QCoro::Task<SupabaseResult<void>> save(OutputModeSection section, QString value) const;

private:
    SupabaseClient* client() const;
    SupabaseClient* client_;
};

// The signed-in user's writing style, loaded once per user: a sign-out or another user drops what
// the last one had, so nobody sees or edits someone else's choice.
class OutputModeNotifier : public QObject {
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("outputModeProvider");
    static OutputModeNotifier& of(GlobalProviderContainer& container);

    explicit OutputModeNotifier(SupabaseClient* client = nullptr, QObject* parent = nullptr);

    const OutputModeSettings& settings() const { return settings_; }
    bool isLoaded() const { return loaded_ && owner_ == currentUserId(); }
    bool isLoadInFlight() const { return inFlight_; }

    QCoro::Task<void> load();
    // Starts a load unless one ran for this user or is running.
    void loadIfIdle();
    // Fails with the storage error after putting the old value back.
    QCoro::Task<SupabaseResult<void>> setMode(OutputModeSection section, QString value);

signals:
    void changed();

private:
    std::optional<QString> currentUserId() const;
    // Back to the initial state when the signed-in user is not the one the state belongs to.
    void followUser();
    void setSettings(const OutputModeSettings& next);

    SupabaseClient* client_;
    OutputModeSettings settings_;
    bool loaded_ = false;
    bool inFlight_ = false;
    std::optional<QString> owner_;
    quint64 generation_ = 0;
};

}  // namespace nuvra
