#pragma once

#include "content/billing_linkages.h"
#include "ui/app_page.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace nuvra {

class BillingCodeCatalog;

// One rule, read only: its context, then "condition  →  ICD  description".
// Painted rather than built from labels: a page shows thousands of them.
class BillingLinkageRuleView : public QWidget {
    Q_OBJECT
public:
    explicit BillingLinkageRuleView(const BillingLinkageRule& rule, QWidget* parent = nullptr);
    QString lineText() const;
    QString contextText() const { return context_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString context_;
    QString condition_;
    QString code_;
    QString description_;
    mutable QSize hint_;
};

struct BillingLinkageEditorResult {
    enum class Kind { saveRules, disable, revert };
    Kind kind = Kind::saveRules;
    QList<BillingLinkageRule> rules;
};

class BillingLinkageEditorDialog : public QDialog {
    Q_OBJECT
public:
    BillingLinkageEditorDialog(BillingLinkage linkage, QString heading, QWidget* parent = nullptr);

    struct RuleEditor {
        BillingLinkageRule origin;
        QWidget* card = nullptr;
        QLineEdit* icd = nullptr;
        QLineEdit* description = nullptr;
        QLineEdit* prefixes = nullptr;
        BillingLinkageRule toRule() const;
    };

    void save();
    QCoro::Task<void> askRevert();
    void addRule(const BillingLinkageRule& rule = {});
    void removeRule(int index);

    std::optional<BillingLinkageEditorResult> result() const { return result_; }
    const QList<RuleEditor>& editors() const { return editors_; }
    std::optional<QString> errorText() const { return errorText_; }
    QCheckBox* enabledSwitch() const { return enabled_; }
    QPushButton* revertButton() const { return revert_; }
    QPushButton* saveButton() const { return save_; }

private:
    void rebuild();

    BillingLinkage linkage_;
    QList<RuleEditor> editors_;
    std::optional<QString> errorText_;
    std::optional<BillingLinkageEditorResult> result_;
    QCheckBox* enabled_;
    QLabel* disabledNotice_;
    QWidget* rulesBox_;
    QVBoxLayout* rulesLayout_;
    QLabel* error_;
    QPushButton* revert_;
    QPushButton* save_;
};

struct BillingLinkagesPageOptions {
    BillingLinkagesApiOptions api{};
    // The EBM catalogue for the codes' names; the bundled one when null.
    BillingCodeCatalog* ebm = nullptr;
    // Opens the editor and answers its result; the dialog when empty.
    std::function<QCoro::Task<std::optional<BillingLinkageEditorResult>>(QWidget* page, BillingLinkage linkage,
                                                                         QString heading)>
        edit{};
};

// "/settings/abrechnung": the billing linkages with search, filter and the editor.
class BillingLinkagesPage : public AppPage {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "/settings/abrechnung";

    explicit BillingLinkagesPage(BillingLinkagesPageOptions options = {}, QWidget* parent = nullptr);

    QCoro::Task<void> load();
    QCoro::Task<void> openEditor(BillingLinkage linkage);
    QCoro::Task<void> runChange(BillingLinkage linkage, BillingLinkageEditorResult result);
    void setSearch(const QString& text);
    void setFilter(BillingLinkageFilter filter);

    std::optional<QList<BillingLinkage>> linkages() const { return linkages_; }
    std::optional<QString> errorText() const { return errorText_; }
    bool isBusy() const { return busy_; }
    QString headingFor(const QString& triggerCode) const;
    QList<QWidget*> cards() const { return cards_; }
    QList<QWidget*> shownCards() const;
    QLineEdit* searchField() const { return search_; }
    QLabel* noResults() const { return noResults_; }
    QWidget* errorView() const { return errorView_; }
    QPushButton* retryButton() const { return retry_; }
    // Takes a loaded list and builds its cards.
    void showLinkages(QList<BillingLinkage> linkages);
    void rebuildCards();

protected:
    void startPage() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyFilter();
    void updateView();
    QCoro::Task<void> loadCatalogue();

    BillingLinkagesPageOptions options_;
    BillingLinkagesApi api_;
    std::optional<QList<BillingLinkage>> linkages_;
    std::optional<QString> errorText_;
    bool busy_ = false;
    QString search_text_;
    BillingLinkageFilter filter_ = BillingLinkageFilter::all;
    quint64 loadTicket_ = 0;

    QProgressBar* loading_;
    QWidget* errorView_;
    QLabel* errorLabel_;
    QPushButton* retry_;
    QWidget* content_;
    QLineEdit* search_;
    QList<QPushButton*> filterChips_;
    QWidget* cardsBox_ = nullptr;
    QVBoxLayout* cardsLayout_;
    QList<QWidget*> cards_;
    // Per card, what the search looks in, in lower case: code, EBM name and the effective rules.
    QList<QString> haystacks_;
    QLabel* noResults_;
};

}  // namespace nuvra
