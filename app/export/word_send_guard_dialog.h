#pragma once

#include "export/word_records.h"

#include <QDialog>
#include <QList>
#include <QSet>

#include <map>
#include <optional>

#include <qcoro/qcorotask.h>

class QCheckBox;
class QPushButton;

namespace nuvra {

// Asks which sections of the Word letter may be overwritten. Sections edited in Word start
// unticked. Confirm, Enter and the keypad's Enter give the ticked set; while none is ticked they
// do nothing. Cancel and Esc give none.
class WordSendGuardDialog : public QDialog {
    Q_OBJECT
public:
    WordSendGuardDialog(QList<WordSectionConflict> conflicts, std::map<QString, QString> displayNames,
                        QWidget* parent = nullptr);

    const QSet<QString>& allowed() const { return allowed_; }
    QList<QCheckBox*> rows() const { return rows_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refreshConfirm();
    void confirm();

    QList<WordSectionConflict> conflicts_;
    QSet<QString> allowed_;
    QList<QCheckBox*> rows_;
    QPushButton* confirm_;
    QPushButton* cancel_;
};

// The keys the doctor allows, or none when the dialog was closed without a choice.
QCoro::Task<std::optional<QSet<QString>>> showWordComConflictDialog(QWidget* context,
                                                                    std::map<QString, QString> displayNames,
                                                                    QList<WordSectionConflict> conflicts);

}  // namespace nuvra
