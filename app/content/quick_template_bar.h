#pragma once

#include "content/quick_template.h"
#include "content/quick_template_dialog.h"
#include "record/record_stamp.h"

#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QFrame;
class QListWidget;
class QProgressBar;
class QTimer;

namespace nuvra {

class PatientFormNotifier;

// What the page gives the bar's recategorise button.
struct RecategorizeSettings {
    std::function<void()> action{};
    bool allowed = false;
    bool running = false;
};

// What the page lends the bar. Without `apply` the chips only offer their menu; without `form`
// the clear button is hidden.
struct QuickTemplateBarHooks {
    // The open patient's record holder.
    std::function<PatientFormNotifier*()> form{};
    // Applies through the page's template service; true when it ended "applied".
    std::function<QCoro::Task<bool>(QuickTemplate)> apply{};
    // Drops the template binding and tells the live session.
    std::function<void()> clearBinding{};
    // loadUserQuickTemplates when empty.
    std::function<QCoro::Task<QList<QuickTemplate>>()> load{};
    QuickTemplateDialogOptions dialog{};
    std::chrono::milliseconds longPress{500};
};

// How many chips of the given widths fit in W, and whether the search field is shown.
struct ChipLayout {
    int count = 0;
    bool showSearch = false;
    bool operator==(const ChipLayout&) const = default;
};
ChipLayout fitChips(const QList<int>& chipWidths, int availableWidth, bool restIsEmpty);
// A chip's width for a name: the name at 13 pt, weight 500, at most 170, plus 30.
int quickTemplateChipWidth(const QString& name);

class QuickTemplateChip : public QToolButton {
    Q_OBJECT
public:
    QuickTemplateChip(const QuickTemplate& quickTemplate, std::chrono::milliseconds longPress, QWidget* parent);
    const QuickTemplate& quickTemplate() const { return template_; }

signals:
    void tapped();
    void menuRequested(const QPoint& globalPosition);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QuickTemplate template_;
    QTimer* longPress_;
    bool longPressed_ = false;
};

// The search field: its options open below it in a list that never takes the focus.
class QuickTemplateSearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit QuickTemplateSearchField(QWidget* parent);
    void setTemplates(const QList<QuickTemplate>& templates);
    QList<QuickTemplate> options() const { return options_; }
    QListWidget* optionList() const { return list_; }
    int highlighted() const { return highlighted_; }

signals:
    void chosen(const QuickTemplate& quickTemplate);
    void menuRequested(const QuickTemplate& quickTemplate, const QPoint& globalPosition);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void highlight(int row);
    void choose(int row);

    QList<QuickTemplate> templates_;
    QList<QuickTemplate> options_;
    QListWidget* list_;
    int highlighted_ = -1;
};

// The quick-template row of the documentation page.
class QuickTemplatesList : public QWidget {
    Q_OBJECT
public:
    QuickTemplatesList(RecategorizeSettings recategorize, QuickTemplateBarHooks hooks, QWidget* parent = nullptr);

    void setRecategorize(RecategorizeSettings settings);
    QCoro::Task<void> reload();
    QCoro::Task<void> applyTemplate(QuickTemplate quickTemplate);
    QCoro::Task<void> openTemplateDialog(std::optional<QuickTemplate> editing);
    void showTemplateMenu(const QuickTemplate& quickTemplate, const QPoint& globalPosition);
    QCoro::Task<void> confirmDelete(QuickTemplate quickTemplate);
    QCoro::Task<void> restoreOrClear();

    const QList<QuickTemplate>& templates() const { return templates_; }
    bool isLoading() const { return loading_; }
    bool hasRestoreSnapshot() const { return snapshot_.has_value(); }
    QList<QuickTemplateChip*> visibleChips() const;
    QuickTemplateSearchField* searchField() const { return search_; }
    QToolButton* createButton() const { return create_; }
    QToolButton* clearButton() const { return clear_; }
    QToolButton* recategorizeButton() const { return recategorize_; }
    // The menu while it is open, for tests.
    QMenu* openMenu() const { return menu_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Snapshot {
        // The record it was taken from: it restores into that one only.
        RecordStamp taken;
        PatientFormData record;
    };
    void rebuild();
    void layoutChips();
    int chipAreaWidth() const;

    RecategorizeSettings recategorizeSettings_;
    QuickTemplateBarHooks hooks_;
    QList<QuickTemplate> templates_;
    bool loading_ = true;
    bool loadedOnce_ = false;
    quint64 reloadTicket_ = 0;
    std::optional<Snapshot> snapshot_;
    QToolButton* recategorize_;
    QProgressBar* recategorizeProgress_;
    QFrame* divider_;
    QWidget* chipArea_;
    QProgressBar* loadingIndicator_;
    QList<QuickTemplateChip*> chips_;
    QuickTemplateSearchField* search_;
    QToolButton* create_;
    QToolButton* clear_;
    QPointer<QMenu> menu_;
};

}  // namespace nuvra
