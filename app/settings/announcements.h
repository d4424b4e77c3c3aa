#pragma once

#include "platform/supabase/supabase_client.h"

#include <QDialog>
#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;

namespace nuvra {

class HttpClient;

// One news item of the maker, from the hosted table "announcements".
struct Announcement {
    QString id;
    QString title;
    QString markdownBody;
    std::optional<QString> imageUrl;
    std::optional<QString> videoUrl;
    std::optional<QString> ctaLabel;

    // The error names what is wrong with the row.
    static std::expected<Announcement, QString> fromRow(const QJsonObject& row);
    bool operator==(const Announcement&) const = default;
};

QString announcementSeenKey(const QString& id);
// Remembered per installation; nothing clears it.
void markAnnouncementSeen(const QString& id);

class AnnouncementService {
public:
    explicit AnnouncementService(SupabaseClient* client = nullptr) : client_(client) {}

    // The newest of the 20 newest active items that this installation has not shown; none without
    // a signed-in user and on any failure (logged).
    QCoro::Task<std::optional<Announcement>> fetchLatestUnseen() const;

    static constexpr int kWindow = 20;

private:
    SupabaseClient* client_;
};

// Pictures of news items: https only, sent without credentials, at most this many bytes.
inline constexpr qint64 kAnnouncementImageLimit = 4 * 1024 * 1024;

// The news item once: marked seen as soon as it opens, however it is closed.
class AnnouncementDialog : public QDialog {
    Q_OBJECT
public:
    explicit AnnouncementDialog(Announcement announcement, QWidget* parent = nullptr, HttpClient* http = nullptr);

    QCoro::Task<void> openAnnouncementVideo();

    enum class ImageState { none, loading, shown, failed };
    ImageState imageState() const { return imageState_; }
    QPushButton* videoButton() const { return video_; }
    QPushButton* gotItButton() const { return gotIt_; }

signals:
    void imageFinished();

private:
    QCoro::Task<void> loadImage();

    Announcement announcement_;
    HttpClient* http_;
    ImageState imageState_ = ImageState::none;
    QLabel* image_ = nullptr;
    QPushButton* video_ = nullptr;
    QPushButton* gotIt_ = nullptr;
};

}  // namespace nuvra
