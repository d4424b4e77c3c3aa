/*
 * Declares the text module page and the options that replace its surroundings. The page keeps its
 * state in plain fields, separate from the widgets that display it; public operations change the
 * fields or call the store, and private rebuild methods carry the result to the screen. Widgets
 * belong to their Qt parents, so the raw pointers here do not own them.
 */
#pragma once

#include "content/text_modules.h"
#include "dictation/speech_to_cursor_trigger_mode.h"
#include "ui/app_page.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace nuvra {

class Preferences;

struct TextModulesPageOptions {
    // The hosted client; the process-wide one when null.
    SupabaseClient* client = nullptr;
    // The preferences that hold the dictation hotkey; the process-wide store when null.
    Preferences* preferences = nullptr;
    // Asked before a module is deleted; a dialog when empty.
    std::function<QCoro::Task<bool>(QWidget* page, QString name)> confirmDelete{};
};

// "/settings/textbausteine": the doctor's text modules and the two switches that let normal
// findings and quick templates act as text modules.
class TextModulesPage : public AppPage {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "/settings/textbausteine";

    explicit TextModulesPage(TextModulesPageOptions options = {}, QWidget* parent = nullptr);

    QCoro::Task<void> load();
    // Returns a copy of the matching modules, so the result stays valid when a later load replaces
    // modules_.
    QList<TextModule> filteredModules() const;
    bool canSave() const;
    void startNew();
    void select(const TextModule& module);
    void cancelEdit();
    QCoro::Task<void> save();
    QCoro::Task<void> deleteSelected();
    QCoro::Task<void> toggleNormalFindings(bool value);
    QCoro::Task<void> toggleQuickTemplates(bool value);
    // Takes the module by value: the coroutine outlives the click that started it, and its tile
    // may be deleted while the request is running.
    QCoro::Task<void> toggleModuleEnabled(TextModule module, bool value);
    void showMessage(const QString& text, bool error);

    // State, for tests.
    bool isLoading() const { return loading_; }
    const QList<TextModule>& modules() const { return modules_; }
    bool useNormalFindings() const { return useNormalFindings_; }
    bool useQuickTemplates() const { return useQuickTemplates_; }
    QString hotkeyLabel() const { return hotkeyLabel_; }
    bool isCreating() const { return creating_; }
    std::optional<qint64> selectedId() const { return selectedId_; }
    QString searchQuery() const { return searchQuery_; }
    bool editorEnabled() const { return editorEnabled_; }
    bool isSaving() const { return saving_; }

    // Controls, for tests.
    QLineEdit* nameField() const { return nameField_; }
    QPlainTextEdit* bodyField() const { return bodyField_; }
    QLineEdit* searchField() const { return search_; }
    QPushButton* saveButton() const { return saveButton_; }
    QCheckBox* normalFindingsSwitch() const { return normalSwitch_; }
    QCheckBox* quickTemplatesSwitch() const { return quickSwitch_; }
    QWidget* listPanel() const { return listPanel_; }
    QWidget* detailPanel() const { return detailPanel_; }
    QLabel* emptyLabel() const { return empty_; }
    QWidget* howItWorks() const { return howItWorks_; }
    QWidget* editor() const { return editor_; }
    // The pointers are good only until the next rebuildList(), which deletes the tiles and creates
    // new ones.
    QList<QWidget*> tiles() const { return tiles_; }
    bool panelsSideBySide() const;

protected:
    void startPage() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void rebuildList();
    void updateEditor();
    void arrangePanels();
    QWidget* buildSwitchCard();
    QWidget* buildHowItWorks();
    QWidget* buildEditor();

    // Must stay declared before store_: members are initialised in this order, and the constructor
    // reads options_.client to build the store.
    TextModulesPageOptions options_;
    TextModuleStore store_;
    bool useNormalFindings_ = true;
    bool useQuickTemplates_ = true;
    // True only until the first load has answered. Later loads do not set it again, so the content
    // stays visible while they run.
    bool loading_ = true;
    // The result of the last successful load; only load() writes it.
    QList<TextModule> modules_;
    QString hotkeyLabel_ = QStringLiteral("...");
    SpeechToCursorTriggerMode triggerMode_ = SpeechToCursorTriggerMode::holdToTalk;
    bool creating_ = false;
    // Empty while creating and while the editor is closed. Its presence decides whether save()
    // updates or inserts.
    std::optional<qint64> selectedId_;
    // Follows the text of search_ through textChanged; wherever that signal is blocked, both must
    // be changed together.
    QString searchQuery_;
    // The state of the form, which may differ from the stored module until it is saved.
    bool editorEnabled_ = true;
    bool saving_ = false;
    // Set from before the confirmation until the reload after the deletion is done, or until the
    // deletion is declined or fails.
    bool deleting_ = false;
    // Number of the newest load; an older one compares its own number with it and drops its
    // answer.
    quint64 loadTicket_ = 0;

    // This and content_ are created in the constructor's initialiser list; the pointers below
    // start null and are filled while the cards are built.
    QProgressBar* loadingIndicator_;
    QWidget* content_;
    QCheckBox* normalSwitch_ = nullptr;
    QCheckBox* quickSwitch_ = nullptr;
    QBoxLayout* panels_ = nullptr;
    QWidget* listPanel_ = nullptr;
    QWidget* detailPanel_ = nullptr;
    QLineEdit* search_ = nullptr;
    QVBoxLayout* tilesLayout_ = nullptr;
    QList<QWidget*> tiles_;
    QLabel* empty_ = nullptr;
    QWidget* howItWorks_ = nullptr;
    QLabel* hotkeyChip_ = nullptr;
    QLabel* step1_ = nullptr;
    QLabel* step3_ = nullptr;
    QPushButton* createFirst_ = nullptr;
    QWidget* editor_ = nullptr;
    QLabel* editorTitle_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QPlainTextEdit* bodyField_ = nullptr;
    QCheckBox* activeSwitch_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

}  // namespace nuvra
