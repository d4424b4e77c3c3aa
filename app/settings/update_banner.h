#pragma once

#include "settings/update_service.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace nuvra {

class BusyButton;

// The blue banner of an available update on the sign-in page: the version (or, without a version
// name, the download address), the release notes, a Download button and a close button.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    explicit UpdateBanner(QWidget* parent = nullptr);

    void setUpdate(const std::optional<UpdateInfo>& update);
    void setDownloading(bool downloading);
    void retranslate();

    QString headline() const;
    QString notes() const;
    BusyButton* downloadButton() const { return download_; }
    QToolButton* closeButton() const { return close_; }

signals:
    void downloadRequested();
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<UpdateInfo> update_;
    QLabel* headline_;
    QLabel* notes_;
    BusyButton* download_;
    QToolButton* close_;
};

// The application's logo, 80 by 80.
QWidget* buildAppLogo();

}  // namespace nuvra
