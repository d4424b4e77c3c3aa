#pragma once

#include "recording/recording_state.h"

#include <QDialog>
#include <QColor>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QListWidget;
class QMenu;
class QVariantAnimation;

namespace nuvra {

// Every language of the translation, searchable by code, name and native name. Finishes accepted
// with `chosenCode` set, or rejected.
class TranslationLanguagePicker : public QDialog {
    Q_OBJECT
public:
    explicit TranslationLanguagePicker(QString uiLanguage, QWidget* parent = nullptr);

    std::optional<QString> chosenCode() const { return chosen_; }
    QLineEdit* searchField() const { return search_; }
    QListWidget* list() const { return list_; }
    // The codes the list shows now, in order.
    QStringList shownCodes() const;

private:
    void fill();

    QString uiLanguage_;
    QLineEdit* search_ = nullptr;
    QListWidget* list_ = nullptr;
    std::optional<QString> chosen_;
};

// A row of the language menu: check mark (or its empty slot), the name, and the native name in grey
// when it differs.
class TranslationLanguageMenuRow : public QWidget {
    Q_OBJECT
public:
    TranslationLanguageMenuRow(const QString& code, const QString& uiLanguage, bool selected, QWidget* parent = nullptr);

    const QString& code() const { return code_; }

signals:
    void chosen();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString code_;
};

// The translation-language button of the transcript sidebar: a translate icon with the armed
// language's code, opening the language menu while nothing records.
class TranslationLanguageButton : public QToolButton {
    Q_OBJECT
public:
    using Choose = std::function<void(const std::optional<QString>& language)>;

    TranslationLanguageButton(int extent, Choose choose, QWidget* parent = nullptr);

    void setState(const std::optional<QString>& armed, RecordingState recording);
    void retranslate();
    // Opens the menu at the button; a choice goes to the choose callback.
    void openLanguageMenu();
    QMenu* menu() const { return menu_; }
    TranslationLanguagePicker* picker() const { return picker_; }

    // The language last chosen in the menu or the picker, offered first; process-wide.
    static std::optional<QString> lastUsedLanguage();
    static void setLastUsedLanguage(const std::optional<QString>& code);

    // The background tint: light primary while a language is armed, none otherwise; changes glide.
    static QColor tintFor(bool armed);
    QColor tint() const { return tint_; }
    QVariantAnimation* tintAnimation() const { return tintAnimation_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void take(const std::optional<QString>& language);
    void openPicker();

    int extent_;
    Choose choose_;
    std::optional<QString> armed_;
    RecordingState recording_ = RecordingState::idle;
    bool stateShown_ = false;
    QMenu* menu_ = nullptr;
    TranslationLanguagePicker* picker_ = nullptr;
    QColor tint_ = tintFor(false);
    QVariantAnimation* tintAnimation_ = nullptr;
};

}  // namespace nuvra
