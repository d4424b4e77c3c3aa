#pragma once

#include "automation/group_execution_config.h"
#include "automation/sequence_action.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <expected>
#include <map>
#include <optional>
#include <vector>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace nuvra {

// The builder's working list: the actions and, beside them, one identity per row that stays with
// the row while it moves, so a view keeps each row's state.
class SequenceListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TitleRole = Qt::UserRole + 1, SubtitleRole, DelimiterRole, SkipRole, IdentityRole };

    explicit SequenceListModel(QObject* parent = nullptr);

    const std::vector<SequenceAction>& actions() const { return actions_; }
    const std::vector<quint64>& identities() const { return ids_; }
    int size() const { return int(actions_.size()); }

    void reset(std::vector<SequenceAction> actions);
    void restore(std::vector<SequenceAction> actions, std::vector<quint64> identities);
    void insertAction(int row, SequenceAction action);
    void appendActions(std::vector<SequenceAction> actions);
    void removeAction(int row);
    void replaceAction(int row, SequenceAction action);
    // Moves one row to `to`, counted after the removal.
    void moveAction(int from, int to);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

signals:
    // A drop: the row and its drop position counted before the removal.
    void reorderRequested(int oldIndex, int newIndex);

private:
    std::vector<SequenceAction> actions_;
    std::vector<quint64> ids_;
    quint64 nextId_ = 1;
};

// Paints a row as a card (or a chain separator) with its buttons, and tells which was pressed.
class SequenceRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Button { moveUp, moveDown, edit, duplicate, remove };
    using QStyledItemDelegate::QStyledItemDelegate;

    static QRect buttonRect(const QRect& row, bool delimiter, Button button);
    static std::optional<Button> buttonAt(const QRect& row, bool delimiter, const QPoint& point);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void buttonClicked(int row, SequenceRowDelegate::Button button);
};

struct SequenceBuilderOptions {
    int autoSaveDelayMs = 500;
};

// "/automatisierung/sequence-builder": assembles the stored native automation sequence.
class SequenceBuilderPage : public QWidget {
    Q_OBJECT
public:
    explicit SequenceBuilderPage(SequenceBuilderOptions options = {}, QWidget* parent = nullptr);
    ~SequenceBuilderPage() override;

    static std::optional<QString> nextTargetId(const std::optional<QString>& targetId);
    static QString actionTitle(const SequenceAction& action);
    static QString actionSubtitle(const SequenceAction& action);
    static QString keyName(qint64 code);
    static QString shortenText(const QString& text);

    QCoro::Task<void> loadSequence();
    QCoro::Task<std::optional<QString>> saveSequence(bool showMessage = true);
    void scheduleAutoSave();
    QCoro::Task<void> addAction();
    QCoro::Task<void> editAction(int index);
    QCoro::Task<void> duplicateAction(int index);
    void deleteAction(int index);
    void moveActionUp(int index);
    void moveActionDown(int index);
    void reorderAction(int oldIndex, int newIndex);
    QCoro::Task<void> clearAllActions();
    QCoro::Task<void> openDelayAdjustment();
    QCoro::Task<void> adjustDelays(double factor);
    void configureGroups();
    QCoro::Task<void> duplicateChain();
    QCoro::Task<void> applyChainDuplication(struct ChainDuplicationRequest request);
    bool isDuplicating() const { return duplicating_; }
    // The new value of an ordinary delay scaled by a factor: at least 1, never a chain delimiter.
    static qint64 adjustedDelay(qint64 milliseconds, double factor);

    const std::vector<SequenceAction>& actions() const { return model_->actions(); }
    SequenceListModel* model() const { return model_; }
    QListView* listView() const { return list_; }
    bool isLoading() const { return loading_; }
    bool isSaving() const { return saving_; }
    bool hasUnsavedChanges() const { return unsaved_; }
    bool isAutoSavePending() const;
    QPushButton* toolbarButton(const QString& label) const;
    QPushButton* nextButton() const { return next_; }
    QPushButton* backToSetupButton() const { return backToSetup_; }
    QWidget* emptyView() const { return emptyView_; }
    // Where a row's button sits in the list's viewport.
    QRect rowButtonRect(int row, SequenceRowDelegate::Button button) const;

signals:
    void loadFinished();
    void saveFinished(bool success);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void updateState();
    void rowButton(int row, SequenceRowDelegate::Button button);
    void flushPendingSave();
    QCoro::Task<bool> confirmReplacingUnreadable();
    void goBackToSetup();
    void openGroupConfiguration();
    QCoro::Task<void> groupsConfigured(std::optional<GroupExecutionConfig> config);
    // The rows of each group of the list, by identity.
    std::vector<std::vector<quint64>> groupsOfList() const;
    std::optional<std::map<int, int>> groupMoves() const;
    void saveBeforeGroupPage();

    SequenceBuilderOptions options_;
    SequenceListModel* model_ = nullptr;
    bool loading_ = true;
    bool saving_ = false;
    bool unsaved_ = false;
    bool duplicating_ = false;
    // The stored sequence could not be read: the first save asks before it replaces it.
    bool storedUnreadable_ = false;
    // The groups as the store holds them, so that stored group settings follow their groups.
    std::optional<std::vector<std::vector<quint64>>> storedGroups_;
    QTimer* autoSave_ = nullptr;

    QStackedWidget* states_ = nullptr;
    QWidget* emptyView_ = nullptr;
    QListView* list_ = nullptr;
    std::vector<QPushButton*> toolbar_;
    QPushButton* saveButton_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* backToSetup_ = nullptr;
    QLabel* unsavedNote_ = nullptr;
};

inline constexpr const char* kSequenceBuilderRoute = "/automatisierung/sequence-builder";
inline constexpr const char* kAutomationSetupRoute = "/automatisierung/setup";
inline constexpr const char* kGroupConfigurationRoute = "/automatisierung/group-configuration";
inline constexpr const char* kSequenceExecutionRoute = "/automatisierung/execution";

}  // namespace nuvra
