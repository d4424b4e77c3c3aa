#pragma once

#include "content/icd_register_client.h"
#include "ui/app_page.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace nuvra {

class IcdCodeMatcher;

// A file the doctor picked: its name and bytes, or why it could not be read.
struct PickedRegisterFile {
    QString name;
    QByteArray bytes;
    bool unreadable = false;
    bool tooLarge = false;
};

struct IcdRegisterPageOptions {
    IcdRegisterClientOptions client{};
    // The file chooser; none when the doctor cancels. A dialog over every file when empty.
    std::function<std::optional<PickedRegisterFile>(QWidget* page, QString title)> chooseFile{};
    qint64 maxFileBytes = 20 * 1024 * 1024;
    // The process-wide matcher when null.
    IcdCodeMatcher* matcher = nullptr;
    // Seeding and enabling finish on the backend; the list follows them while the page is open.
    std::chrono::milliseconds refreshInterval{30000};
};

// "/settings/icd-register": upload the practice's ICD register, build its entries and enable it.
class IcdRegisterPage : public AppPage {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "/settings/icd-register";

    explicit IcdRegisterPage(IcdRegisterPageOptions options = {}, QWidget* parent = nullptr);

    QCoro::Task<void> reloadUploads();
    QCoro::Task<void> pickAndUpload();
    QCoro::Task<void> seedUpload(qint64 id);
    QCoro::Task<void> enableUpload(qint64 id);
    QString statusLabel(const QString& status) const;
    // The row's subtitle: the enabled note, or the local upload time and the row count.
    QString subtitleFor(const IcdRegisterUpload& upload) const;

    bool isBusy() const { return busy_; }
    std::optional<QString> successText() const { return successText_; }
    std::optional<QString> errorText() const { return errorText_; }
    const QList<IcdRegisterUpload>& uploads() const { return uploads_; }
    QPushButton* pickButton() const { return pick_; }
    QList<QWidget*> rows() const { return rows_; }

    // The file chooser of the app: every file type, the bytes read, at most `maxBytes`.
    static std::optional<PickedRegisterFile> chooseWithDialog(QWidget* parent, const QString& title, qint64 maxBytes);

protected:
    void startPage() override;

private:
    using Action = std::function<QCoro::Task<std::expected<QString, IcdRegisterError>>()>;
    QCoro::Task<void> runAction(QString label, Action action);
    void rebuild();

    IcdRegisterPageOptions options_;
    IcdRegisterClient client_;
    bool busy_ = false;
    bool loadingUploads_ = false;
    QTimer* refreshTimer_;
    QString busyLabel_;
    std::optional<QString> successText_;
    std::optional<QString> errorText_;
    QList<IcdRegisterUpload> uploads_;

    QPushButton* pick_;
    QProgressBar* spinner_;
    QLabel* busyText_;
    QLabel* success_;
    QLabel* error_;
    QLabel* statusHeader_;
    QVBoxLayout* rowsLayout_;
    QList<QWidget*> rows_;
};

}  // namespace nuvra
