/*
 * Builds the card for the tomedo export settings and the dialog that picks the sources of one
 * record entry. The panel keeps the settings it was last shown as the starting point for edits: a
 * handler copies them, changes one thing and passes the copy to send(), and the widgets follow
 * when the page calls showSettings() with the outcome. Until that call the next edit starts from
 * the old copy. The charset goes out through a callback of its own. showSettings() blocks signals
 * while it fills widgets, so that showing a value is not reported as an edit.
 */
#include "export/export_settings_panel.h"

#include "ui/dialog_support.h"
#include "ui/theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace nuvra {

namespace {

// Plain text is set because QLabel otherwise guesses the format and would render text that looks
// like HTML as rich text.
QLabel* wrapped(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The position is the button id in encodings_: a click looks up the name by id, and showSettings()
// finds the button by indexOf(). The button texts in the constructor must keep the same order.
const QStringList kEncodings{QStringLiteral("cp1252"), QStringLiteral("iso-8859-1"), QStringLiteral("utf-8")};

// One booking delay as a slider: bounds and step in milliseconds, and a pointer to the member it
// sets, so that one loop serves every delay. The slider counts steps, so maximum minus minimum
// should be a multiple of step, or the right end stops short of maximum.
struct Delay {
    const char* name;
    int minimum;
    int maximum;
    int step;
    int TomedoNativeTiming::*value;
};
// sliders_ and sliderLabels_ are filled in this order, and showSettings() pairs them with these
// entries by index. The step counts come out whole: 95 / 5 = 19, 1900 / 50 = 38 and 3000 / 150 =
// 20.
const Delay kDelays[] = {
    {"Pause zwischen den Tasten", 5, 100, 5, &TomedoNativeTiming::keyPauseMs},
    {"Warten auf tomedos Suche, bevor Enter gedrückt wird", 100, 2000, 50, &TomedoNativeTiming::lookupWaitMs},
    {"Pause nach jedem gebuchten Code", 0, 3000, 150, &TomedoNativeTiming::afterCodeWaitMs},
};

}  // namespace

// The keys are what a record stores, the labels are only shown. If a key changed, records that
// still hold the old one would show it raw in their row, and the chooser would drop it on the next
// accepted choice.
const QList<std::pair<QString, QString>>& tomedoSourceSections()
{
    static const QList<std::pair<QString, QString>> sections{
        {"history", "Anamnese"},           {"findings", "Befund"},        {"diagnosis", "Diagnose (Text)"},
        {"icd", "ICD-Codes"},              {"recommendation", "Empfehlung"}, {"therapy", "Therapie"},
        {"ebmleistung", "EBM-Leistungen"}, {"privatleistung", "Privatleistungen"}, {"procedures", "Prozeduren"},
        {"ultrasound", "Sonographie"},     {"opIndikation", "OP-Indikation"}, {"roentgen", "Röntgen"},
        {"allergies", "Allergien"},        {"rezept", "Rezept"}};
    return sections;
}

QString tomedoSourcesLabel(const QStringList& sources)
{
    if (sources.isEmpty()) {
        return QStringLiteral("–");
    }
    QStringList labels;
    // A key outside the sections stands for itself and so stays visible: "icd" and "x" give
    // "ICD-Codes + x".
    for (const QString& key : sources) {
        QString label = key;
        for (const auto& [section, text] : tomedoSourceSections()) {
            if (section == key) {
                label = text;
            }
        }
        labels.append(label);
    }
    return labels.join(QStringLiteral(" + "));
}

ExportSettingsPanel::ExportSettingsPanel(Callbacks callbacks, QWidget* parent)
    : QFrame(parent), callbacks_(std::move(callbacks))
{
    setObjectName(QStringLiteral("exportSettingsPanel"));
    setStyleSheet(QStringLiteral("#exportSettingsPanel { %1 }").arg(theme::cardStyle()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("tomedo GDT-Export"), this);
    title->setFont(theme::font(14, QFont::DemiBold));
    layout->addWidget(title);
    layout->addWidget(wrapped(
        QStringLiteral("tomedo legt pro GDT-DATEI genau einen Karteieintrag an: Typ aus FK 8402 (Kürzel), Text auf FK "
                       "6228. Satzaufbau, Dateibenennung und Kopffelder sind seit dem Praxistest vom 18.09.2026 fest "
                       "verdrahtet – hier steht nur noch, was sich je Praxis unterscheidet. In tomedo muss unter "
                       "GDT-Import das Feld für den Dateinamen LEER sein."),
        this));

    layout->addWidget(wrapped(QStringLiteral("Zeichensatz"), this));
    auto* encodingRow = new QHBoxLayout;
    encodings_ = new QButtonGroup(this);
    const QStringList encodingTexts{QStringLiteral("CP1252"), QStringLiteral("ISO-8859-1"), QStringLiteral("UTF-8")};
    for (int i = 0; i < encodingTexts.size(); ++i) {
        auto* button = new QPushButton(encodingTexts.at(i), this);
        button->setCheckable(true);
        button->setAutoDefault(false);
        encodings_->addButton(button, i);
        encodingRow->addWidget(button);
    }
    encodingRow->addStretch(1);
    layout->addLayout(encodingRow);
    // idClicked comes from a press, not from setChecked(), and also for the button that is already
    // checked. So a charset outside the list, which shows as CP1252, can be replaced by pressing
    // CP1252.
    connect(encodings_, &QButtonGroup::idClicked, this, [this](int id) {
        if (callbacks_.encodingChanged) {
            callbacks_.encodingChanged(kEncodings.value(id));
        }
    });
    layout->addWidget(wrapped(QStringLiteral("Muss mit tomedo → GDT-Export → Encoding übereinstimmen (dort NSWindowsCP1252)."), this));

    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(wrapped(QStringLiteral("Codierte Felder (ICD/EBM/GOÄ) als:"), this), 1);
    codeFormat_ = new QComboBox(this);
    codeFormat_->addItems({QStringLiteral("Code + Text"), QStringLiteral("nur Code"), QStringLiteral("nur Text")});
    formatRow->addWidget(codeFormat_);
    layout->addLayout(formatRow);
    // activated follows the user's choice only, so setCurrentIndex() sends nothing back. The index
    // is cast straight to TomedoCodeLineFormat, and showSettings() casts the other way, so the
    // entries must stand in the order of its values 0 to 2.
    connect(codeFormat_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index > 2) {
            return;
        }
        TomedoExportSettings next = settings_;
        next.codeLineFormat = static_cast<TomedoCodeLineFormat>(index);
        send(next);
    });

    native_ = new QCheckBox(QStringLiteral("Ziffern und ICD direkt in tomedo buchen (macOS)"), this);
    layout->addWidget(native_);
    layout->addWidget(wrapped(
        QStringLiteral("EBM/GOÄ und ICD werden nach dem Senden in die Kommandozeile der Kartei eingetragen und landen "
                       "ohne Dialog auf dem Schein - wie von Hand getippt. Braucht die Bedienungshilfen-Freigabe für "
                       "Nuvra und einen offenen Schein; ohne beides bleibt der Text gesendet und die Ziffern werden "
                       "gemeldet. Aus: Codes stehen als Text im DIA-Eintrag."),
        this));
    connect(native_, &QCheckBox::toggled, this, [this](bool on) {
        TomedoExportSettings next = settings_;
        next.nativeBilling = on;
        send(next);
    });

    delays_ = new QWidget(this);
    auto* delayLayout = new QVBoxLayout(delays_);
    delayLayout->setContentsMargins(0, 0, 0, 0);
    delayLayout->addWidget(wrapped(QStringLiteral("Wartezeiten beim Buchen"), delays_));
    delayLayout->addWidget(wrapped(QStringLiteral("Kürzer bucht schneller. Gehen Codes verloren oder landen als Text in "
                                                  "der Kartei, ist tomedo in dieser Praxis langsamer - dann länger stellen."),
                                   delays_));
    for (const Delay& delay : kDelays) {
        auto* label = wrapped(QString(), delays_);
        auto* slider = new QSlider(Qt::Horizontal, delays_);
        slider->setRange(0, (delay.maximum - delay.minimum) / delay.step);
        slider->setAccessibleName(QString::fromUtf8(delay.name));
        delayLayout->addWidget(label);
        delayLayout->addWidget(slider);
        sliderLabels_.append(label);
        sliders_.append(slider);
        // valueChanged, like toggled of the checkbox above, also fires when the value is set by
        // code, which is why showSettings() blocks both. Position 14 of the second slider gives
        // 100 + 14 * 50 = 800 ms.
        connect(slider, &QSlider::valueChanged, this, [this, delay](int position) {
            TomedoExportSettings next = settings_;
            next.nativeTiming.*delay.value = int(std::lround(delay.minimum + double(position) * delay.step));
            send(next);
        });
    }
    restoreDelays_ = new QPushButton(QStringLiteral("Standard wiederherstellen"), delays_);
    restoreDelays_->setAutoDefault(false);
    delayLayout->addWidget(restoreDelays_, 0, Qt::AlignLeft);
    connect(restoreDelays_, &QPushButton::clicked, this, [this] {
        TomedoExportSettings next = settings_;
        next.nativeTiming = TomedoNativeTiming{};
        send(next);
    });
    layout->addWidget(delays_);

    layout->addWidget(wrapped(QStringLiteral("Karteieinträge (FK 8402 = Kürzel in tomedo)"), this));
    layout->addWidget(wrapped(
        QStringLiteral("Eine Zeile = ein Karteieintrag. Kürzel muss einem Karteieintragstyp in tomedo entsprechen (z. B. "
                       "ANA, BEF, DIA, THE). Der Wert erscheint auch als erste Zeile des Eintrags - bei Bedarf den vollen "
                       "Namen (Anamnese) eintragen."),
        this));
    rowsLayout_ = new QVBoxLayout;
    layout->addLayout(rowsLayout_);
    add_ = new QPushButton(QStringLiteral("Eintrag hinzufügen"), this);
    add_->setIcon(theme::icon(QStringLiteral("add")));
    add_->setAutoDefault(false);
    add_->setStyleSheet(theme::textButtonStyle());
    layout->addWidget(add_, 0, Qt::AlignLeft);
    // The new entry starts enabled, with the history section and an empty Kürzel. Its row appears
    // once the page shows the longer list, since a changed record count makes showSettings()
    // rebuild the rows.
    connect(add_, &QPushButton::clicked, this, [this] {
        TomedoExportSettings next = settings_;
        next.categoryRecords.append(TomedoCategoryRecord{{QStringLiteral("history")}, QString(), true});
        send(next);
    });
}

// settings_ is left alone here; it changes only through showSettings(). Without a callback the
// edit is dropped. The callback may call showSettings() before it returns, so a caller should not
// rely on its row or on settings_ afterwards.
void ExportSettingsPanel::send(TomedoExportSettings next)
{
    if (callbacks_.settingsChanged) {
        callbacks_.settingsChanged(std::move(next));
    }
}

// Sends a copy of the settings with one record exchanged. An index outside the list is ignored, so
// a late signal from an outdated row changes nothing.
void ExportSettingsPanel::replaceRecord(int index, const TomedoCategoryRecord& record)
{
    if (index < 0 || index >= settings_.categoryRecords.size()) {
        return;
    }
    TomedoExportSettings next = settings_;
    next.categoryRecords[index] = record;
    send(next);
}

void ExportSettingsPanel::showSettings(const TomedoExportSettings& settings, int revision, const QString& encoding)
{
    // Compares with the old settings_ and revision_, so it must come before they are overwritten.
    // A new revision forces a rebuild even when the count is the same. An edit under the same
    // revision, such as a typed Kürzel, keeps its row and with it the focus and cursor.
    const bool structure = revision != revision_ || settings.categoryRecords.size() != settings_.categoryRecords.size()
                           || rows_.size() != settings.categoryRecords.size();
    settings_ = settings;
    revision_ = revision;
    encoding_ = encoding;
    {
        const QSignalBlocker blocker(encodings_);
        const int index = int(kEncodings.indexOf(encoding));
        // Another charset shows CP1252 and stays as it is until a segment is pressed.
        encodings_->button(index < 0 ? 0 : index)->setChecked(true);
    }
    {
        const QSignalBlocker blocker(codeFormat_);
        codeFormat_->setCurrentIndex(int(settings.codeLineFormat));
    }
    {
        const QSignalBlocker blocker(native_);
        native_->setChecked(settings.nativeBilling);
    }
    delays_->setVisible(settings.nativeBilling);
    for (int i = 0; i < sliders_.size(); ++i) {
        const Delay& delay = kDelays[i];
        const int value = settings.nativeTiming.*delay.value;
        const QSignalBlocker blocker(sliders_[i]);
        // The division drops a remainder and the slider clamps to its range, but tooltip and label
        // show the stored value: 130 ms on the second slider stands at (130 - 100) / 50 = 0 and
        // still reads 130 ms. With signals blocked, showing a value does not round the stored one.
        sliders_[i]->setValue((value - delay.minimum) / delay.step);
        sliders_[i]->setToolTip(QString::number(value) + QStringLiteral(" ms"));
        sliderLabels_[i]->setText(QString::fromUtf8(delay.name) + QStringLiteral(": ") + QString::number(value)
                                  + QStringLiteral(" ms"));
    }
    restoreDelays_->setEnabled(settings.nativeTiming != TomedoNativeTiming{});
    if (structure) {
        rebuildRows();
        return;
    }
    for (int i = 0; i < rows_.size(); ++i) {
        const TomedoCategoryRecord& record = settings.categoryRecords.at(i);
        const QSignalBlocker blocker(rows_[i].enabled);
        rows_[i].enabled->setChecked(record.enabled);
        rows_[i].sources->setText(tomedoSourcesLabel(record.sources));
        // The Kürzel field keeps what is typed (the record holds it trimmed).
    }
}

// Builds the rows anew from settings_ and revision_, which showSettings() has set by then. The
// handlers hold the row's index, not its record, so they fit only as long as the list keeps its
// order.
void ExportSettingsPanel::rebuildRows()
{
    for (const Row& row : rows_) {
        // This can run inside a signal of one of these rows, such as a click on its remove button,
        // so the widgets are deleted later, from the event loop. Hiding them first keeps old and
        // new rows from showing together until then.
        row.widget->hide();
        row.widget->deleteLater();
    }
    rows_.clear();
    for (int i = 0; i < settings_.categoryRecords.size(); ++i) {
        const TomedoCategoryRecord& record = settings_.categoryRecords.at(i);
        Row row;
        row.widget = new QWidget(this);
        auto* line = new QHBoxLayout(row.widget);
        line->setContentsMargins(0, 0, 0, 0);
        row.enabled = new QCheckBox(row.widget);
        row.enabled->setToolTip(QStringLiteral("Aktiv"));
        row.enabled->setAccessibleName(QStringLiteral("Aktiv"));
        row.enabled->setChecked(record.enabled);
        row.kuerzel = new QLineEdit(record.kuerzel, row.widget);
        row.kuerzel->setObjectName(QStringLiteral("tomedo_kuerzel_%1_%2").arg(i).arg(revision_));
        row.kuerzel->setPlaceholderText(QStringLiteral("Kürzel"));
        row.kuerzel->setMaximumWidth(90);
        row.sources = new QPushButton(tomedoSourcesLabel(record.sources) + QStringLiteral("  ▾"), row.widget);
        row.sources->setAutoDefault(false);
        row.sources->setToolTip(QStringLiteral("Quellen"));
        row.remove = new QToolButton(row.widget);
        row.remove->setIcon(theme::icon(QStringLiteral("delete"), theme::kError));
        row.remove->setToolTip(QStringLiteral("Entfernen"));
        row.remove->setAccessibleName(QStringLiteral("Entfernen"));
        line->addWidget(row.enabled);
        line->addWidget(row.kuerzel);
        line->addWidget(row.sources, 1);
        line->addWidget(row.remove);
        rowsLayout_->addWidget(row.widget);
        connect(row.enabled, &QCheckBox::toggled, this, [this, i](bool on) {
            if (i < settings_.categoryRecords.size()) {
                TomedoCategoryRecord record = settings_.categoryRecords.at(i);
                record.enabled = on;
                replaceRecord(i, record);
            }
        });
        // textEdited follows the user's edits only, not setText(). A typed "ANA " is sent as
        // "ANA", while the field keeps the space.
        connect(row.kuerzel, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            if (i < settings_.categoryRecords.size()) {
                TomedoCategoryRecord record = settings_.categoryRecords.at(i);
                record.kuerzel = text.trimmed();
                replaceRecord(i, record);
            }
        });
        connect(row.sources, &QPushButton::clicked, this, [this, i] { chooseSources(i); });
        connect(row.remove, &QToolButton::clicked, this, [this, i] {
            if (i < settings_.categoryRecords.size()) {
                TomedoExportSettings next = settings_;
                next.categoryRecords.removeAt(i);
                send(next);
            }
        });
        rows_.append(row);
    }
}

// The panel can be destroyed or shown other settings while the choice is open, so what is needed
// afterwards is copied before the wait: the record, the revision and a QPointer to the panel. If
// the Kürzel was edited meanwhile, the records differ and the choice is dropped.
QCoro::Task<void> ExportSettingsPanel::chooseSources(int index)
{
    if (index < 0 || index >= settings_.categoryRecords.size()) {
        co_return;
    }
    // Must be tested after the wait before any member is read, because this would dangle once the
    // panel is gone.
    QPointer<ExportSettingsPanel> self(this);
    const TomedoCategoryRecord record = settings_.categoryRecords.at(index);
    const int revision = revision_;
    std::optional<QStringList> chosen;
    if (callbacks_.chooseSections) {
        chosen = co_await callbacks_.chooseSections(this, record.sources);
    } else {
        chosen = co_await chooseTomedoSections(this, record.sources);
    }
    // The list may have changed meanwhile: only the same record at the same place takes the choice.
    if (!self || !chosen || revision != revision_ || index >= settings_.categoryRecords.size()
        || settings_.categoryRecords.at(index) != record) {
        co_return;
    }
    // An empty choice is a valid one and clears the sources; only a missing value means that
    // nothing was chosen.
    TomedoCategoryRecord next = record;
    next.sources = *chosen;
    replaceRecord(index, next);
}

QList<QAbstractButton*> ExportSettingsPanel::encodingButtons() const
{
    return encodings_->buttons();
}

// Null for a row past the end, as with the three getters below. The pointer is good until the rows
// are rebuilt.
QLineEdit* ExportSettingsPanel::kuerzelField(int row) const
{
    return row < rows_.size() ? rows_.at(row).kuerzel : nullptr;
}

QCheckBox* ExportSettingsPanel::enabledBox(int row) const
{
    return row < rows_.size() ? rows_.at(row).enabled : nullptr;
}

QPushButton* ExportSettingsPanel::sourcesButton(int row) const
{
    return row < rows_.size() ? rows_.at(row).sources : nullptr;
}

QToolButton* ExportSettingsPanel::removeButton(int row) const
{
    return row < rows_.size() ? rows_.at(row).remove : nullptr;
}

// Builds the dialog, waits for it to close and reads the boxes. Cancelling gives no value, whereas
// accepting with no box ticked gives an empty list; callers must keep the two apart.
QCoro::Task<std::optional<QStringList>> chooseTomedoSections(QWidget* parent, QStringList sources)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("tomedoSectionChooser"));
    dialog->setWindowTitle(QStringLiteral("Quellen für diesen Eintrag"));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(wrapped(QStringLiteral("Quellen für diesen Eintrag"), dialog));
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* list = new QVBoxLayout(content);
    QList<std::pair<QString, QCheckBox*>> boxes;
    for (const auto& [key, label] : tomedoSourceSections()) {
        auto* box = new QCheckBox(label, content);
        box->setObjectName(QStringLiteral("source_") + key);
        box->setChecked(sources.contains(key));
        list->addWidget(box);
        boxes.append({key, box});
    }
    scroll->setWidget(content);
    layout->addWidget(scroll);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), dialog);
    auto* take = new QPushButton(QStringLiteral("Übernehmen"), dialog);
    for (QPushButton* button : {cancel, take}) {
        // Otherwise Qt could make one of the buttons the default, and Enter in the dialog would
        // press it.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(take, &QPushButton::clicked, dialog, &QDialog::accept);
    // The dialog belongs to parent and goes with it, perhaps during the wait. The pointers in
    // boxes are then dead too, so they are read only if guard still holds; without the dialog the
    // result is none.
    QPointer<QDialog> guard(dialog);
    const int result = co_await showDialog(dialog);
    std::optional<QStringList> chosen;
    if (guard) {
        if (result == QDialog::Accepted) {
            QStringList keys;
            // In section order, whatever the order of ticking; keys outside the sections are dropped.
            for (const auto& [key, box] : boxes) {
                if (box->isChecked()) {
                    keys.append(key);
                }
            }
            chosen = keys;
        }
        guard->deleteLater();
    }
    co_return chosen;
}

}  // namespace nuvra
