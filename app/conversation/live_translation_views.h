#pragma once

#include "recording/translation_notifier.h"

#include <QList>

#include <QFrame>
#include <QScrollArea>

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace nuvra {

// The German rendering of the conversation (channel "de"), in speaker blocks.
class LiveTranslationPanel : public QScrollArea {
    Q_OBJECT
public:
    explicit LiveTranslationPanel(QWidget* parent = nullptr);

    void setSession(const TranslationSession& session, bool recording);
    void setBodyTextSize(int pixels);

private:
    void rebuild();

    TranslationChannel channel_;
    bool recording_ = false;
    bool built_ = false;
    int textSize_ = 14;
    QWidget* content_ = nullptr;
    QVBoxLayout* blocks_ = nullptr;
};

// One turn of the chat: what was said and its translation.
class TranslationBubble : public QFrame {
    Q_OBJECT
public:
    TranslationBubble(const TranslationTurn& turn, const QString& uiLanguage, QWidget* parent = nullptr);

    void setTurn(const TranslationTurn& turn);
    // As wide as its longest line asks, at most `limit`.
    void fitTo(int limit);
    const TranslationTurn& turn() const { return turn_; }
    QLabel* mainText() const { return main_; }
    QLabel* originalText() const { return original_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TranslationTurn turn_;
    QString uiLanguage_;
    bool doctor_ = false;
    int limit_ = 0;
    QString mainLine_;
    QString originalLine_;
    QLabel* meta_ = nullptr;
    QLabel* main_ = nullptr;
    QFrame* divider_ = nullptr;
    QLabel* original_ = nullptr;
};

// Doctor and patient side by side, one bubble per turn, oldest first. An update touches only the
// bubbles whose turn changed, so a long consultation stays cheap to follow.
class TranslationChatView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr double kMaxBubbleShare = 0.9;
    // A long consultation opens with its latest turns; earlier ones come on request.
    static constexpr qsizetype kInitialTurns = 200;

    explicit TranslationChatView(QWidget* parent = nullptr);

    void setSession(const TranslationSession& session, bool recording);
    void showEarlierTurns(qsizetype howMany);
    // Index of the first shown turn in all turns.
    qsizetype firstShownTurn() const { return start_; }
    QPushButton* earlierButton() const { return earlier_; }
    int bubbleCount() const { return int(rows_.size()); }
    TranslationBubble* bubble(int index) const;
    QLabel* placeholder() const { return placeholder_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Row {
        QWidget* row;
        TranslationBubble* bubble;
        bool doctor;
    };
    Row makeRow(const TranslationTurn& turn);
    int bubbleLimit() const;
    void sync();
    void updateEarlierButton();

    std::vector<Row> rows_;
    QList<TranslationTurn> turns_;
    qsizetype start_ = 0;
    QPushButton* earlier_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QLabel* placeholder_ = nullptr;
    bool followEnd_ = true;
};

}  // namespace nuvra
