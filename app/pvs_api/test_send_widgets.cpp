/*
 * Builds the small widgets of the test sends: a framed text with a copy button and a list of check
 * boxes with one button for all. The list reports clicks through signals and shows what setEntries
 * is given, so its owner changes the ticked set and calls setEntries again.
 */
#include "pvs_api/test_send_widgets.h"

#include "ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {

QFrame* framedBox(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    return frame;
}

void clearLayout(QVBoxLayout* layout)
{
    // takeAt hands over the item, which is deleted at once; its widget lives on until the event
    // loop runs.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
}

QFrame* copyBox(QWidget* parent, QLabel*& text, std::function<std::optional<QString>()> value, const QColor& colour)
{
    QFrame* frame = framedBox(parent);
    auto* layout = new QHBoxLayout(frame);
    text = new QLabel(frame);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    auto* copy = new QToolButton(frame);
    copy->setIcon(theme::icon(QStringLiteral("copy")));
    copy->setToolTip(QStringLiteral("Copy"));
    // The value is asked for at the click, not when the box is built, so the button copies the
    // current one. The label's text is left to the caller, through the reference.
    QObject::connect(copy, &QToolButton::clicked, frame, [value = std::move(value)] {
        if (const std::optional<QString> copied = value())
            QApplication::clipboard()->setText(*copied);
    });
    layout->addWidget(text, 1);
    layout->addWidget(copy);
    return frame;
}

void toggleAllTicked(QSet<QString>& ticked, const QStringList& keys)
{
    // Of three keys with two ticked, all three become ticked; with three ticked, none. setEntries
    // uses the same comparison for the button's text, so the two must change together.
    const bool clear = ticked.size() >= keys.size();
    ticked.clear();
    if (!clear) {
        for (const QString& key : keys)
            ticked.insert(key);
    }
}

TestSendTickList::TestSendTickList(const QString& title, QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    auto* outer = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(title, this));
    header->addStretch(1);
    toggleAll_ = new QPushButton(this);
    toggleAll_->setStyleSheet(theme::textButtonStyle());
    connect(toggleAll_, &QPushButton::clicked, this, &TestSendTickList::toggleAllClicked);
    header->addWidget(toggleAll_);
    outer->addLayout(header);
    checks_ = new QVBoxLayout;
    outer->addLayout(checks_);
}

void TestSendTickList::setEntries(const QList<std::pair<QString, QString>>& entries, const QSet<QString>& ticked)
{
    toggleAll_->setText(ticked.size() >= entries.size() ? QStringLiteral("Clear all") : QStringLiteral("Select all"));
    clearLayout(checks_);
    for (const auto& [key, text] : entries) {
        auto* check = new QCheckBox(text, this);
        // Set before the signal is connected, so that filling the list does not emit toggled for
        // entries already ticked.
        check->setChecked(ticked.contains(key));
        connect(check, &QCheckBox::toggled, this, [this, key](bool on) { emit toggled(key, on); });
        checks_->addWidget(check);
    }
}

}  // namespace nuvra
