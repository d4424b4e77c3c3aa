#include "integration/emr_window_picker.h"

#include "ui/app_translator.h"
#include "integration/dialog_scrim.h"
#include "ui/theme.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QVBoxLayout>

namespace nuvra {

namespace {

constexpr double kTokenWeight = 0.7;
constexpr double kPrefixWeight = 0.3;
constexpr double kLowestBest = 0.5;
constexpr double kLowestLead = 0.15;

QSet<QString> tokens(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[^a-z0-9äöüß-]+"));
    static const QRegularExpression digitsAndHyphens(QStringLiteral("^[\\d-]+$"));
    QSet<QString> out;
    for (const QString& piece : text.toLower().split(separators, Qt::SkipEmptyParts)) {
        if (!digitsAndHyphens.match(piece).hasMatch())
            out.insert(piece);
    }
    return out;
}

double tokenSetRatio(const QSet<QString>& a, const QSet<QString>& b)
{
    if (a.isEmpty() || b.isEmpty())
        return 0;
    return 2.0 * double(QSet<QString>(a).intersect(b).size()) / double(a.size() + b.size());
}

QString normal(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.toLower().replace(blanks, QStringLiteral(" ")).trimmed();
}

double prefixRatio(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return 0;
    qsizetype shared = 0;
    while (shared < a.size() && shared < b.size() && a.at(shared) == b.at(shared))
        ++shared;
    return double(shared) / double(std::max(a.size(), b.size()));
}

QString rowText(const EmrWindowCandidate& candidate)
{
    if (candidate.patientName && !candidate.patientName->isEmpty())
        return *candidate.patientName + QStringLiteral("\n") + candidate.windowTitle;
    return candidate.windowTitle;
}

}  // namespace

double patientNameScore(const QString& candidate, const QString& reference)
{
    return kTokenWeight * tokenSetRatio(tokens(candidate), tokens(reference))
           + kPrefixWeight * prefixRatio(normal(candidate), normal(reference));
}

std::optional<qsizetype> patientNameSimilarity(const QStringList& candidates, const std::optional<QString>& reference)
{
    if (candidates.isEmpty() || !reference || reference->trimmed().isEmpty())
        return std::nullopt;
    if (candidates.size() == 1)
        return 0;
    std::vector<double> scores;
    for (const QString& candidate : candidates)
        scores.push_back(patientNameScore(candidate, *reference));
    qsizetype best = 0;
    for (qsizetype i = 1; i < qsizetype(scores.size()); ++i) {
        if (scores[i] > scores[best])
            best = i;
    }
    double runnerUp = 0;
    for (qsizetype i = 0; i < qsizetype(scores.size()); ++i) {
        if (i != best)
            runnerUp = std::max(runnerUp, scores[i]);
    }
    // A small allowance: the lead of exactly 0.15 must not fail on rounding.
    if (scores[best] >= kLowestBest && scores[best] - runnerUp >= kLowestLead - 1e-9)
        return best;
    return std::nullopt;
}

EmrWindowPickerDialog::EmrWindowPickerDialog(QWidget* parent, std::vector<EmrWindowCandidate> candidates,
                                             std::optional<QString> message)
    : QDialog(parent), candidates_(std::move(candidates))
{
    const AppTranslator translator = AppTranslator::of(parent);
    setObjectName(QStringLiteral("emrWindowPicker"));
    setWindowTitle(translator.translate("windowSelection.title"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QDialog#emrWindowPicker { background: white; border-radius: %1px; }")
                      .arg(theme::kCardRadius));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* title = new QLabel(translator.translate("windowSelection.title"), this);
    title->setFont(theme::font(16, QFont::Bold));
    title->setTextFormat(Qt::PlainText);
    layout->addWidget(title);
    if (message && !message->isEmpty()) {
        auto* text = new QLabel(*message, this);
        text->setObjectName(QStringLiteral("pickerMessage"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setFont(theme::font(12));
        text->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
        layout->addWidget(text);
    }
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("pickerRows"));
    list_->setWordWrap(true);
    list_->setTextElideMode(Qt::ElideRight);
    for (const EmrWindowCandidate& candidate : candidates_)
        list_->addItem(rowText(candidate));
    // As tall as its rows, within the window.
    int rowsHeight = 2 * list_->frameWidth();
    for (int i = 0; i < list_->count(); ++i)
        rowsHeight += list_->sizeHintForRow(i);
    list_->setFixedHeight(std::min(rowsHeight, 420));
    layout->addWidget(list_);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = list_->row(item);
        if (row >= 0 && row < int(candidates_.size())) {
            chosen_ = candidates_[std::size_t(row)];
            accept();
        }
    });
    auto* cancel = new QPushButton(translator.translate("common.cancel"), this);
    cancel->setObjectName(QStringLiteral("pickerCancel"));
    cancel->setStyleSheet(theme::textButtonStyle());
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    setMinimumWidth(420);
}

QCoro::Task<std::optional<EmrWindowCandidate>> EmrWindowPickerDialog::pick(
    QWidget* context, std::vector<EmrWindowCandidate> candidates, std::optional<QString> message)
{
    QPointer<EmrWindowPickerDialog> dialog = new EmrWindowPickerDialog(context ? context->window() : nullptr,
                                                                       std::move(candidates), std::move(message));
    // The dialog is deleted when it closes: take its answer on the way.
    std::optional<EmrWindowCandidate> chosen;
    connect(dialog.data(), &QDialog::finished, dialog.data(), [&chosen, dialog] {
        if (dialog)
            chosen = dialog->chosen();
    });
    co_await showOverWindow(context, dialog);
    co_return chosen;
}

}  // namespace nuvra
