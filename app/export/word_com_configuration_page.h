#pragma once

#include "ui/app_page.h"

class QLabel;

namespace nuvra {

class PageTitleBar;

inline constexpr const char* kWordComConfigurationRoute = "/word-com/configuration";

// What the Word mode does and what it guards; Word needs no settings, so nothing is stored here.
class WordComConfigurationPage : public AppPage {
    Q_OBJECT
public:
    explicit WordComConfigurationPage(QWidget* parent = nullptr);

    QLabel* headingLabel() const { return heading_; }
    QLabel* instructionsLabel() const { return instructions_; }
    QLabel* safetyLabel() const { return safety_; }
    PageTitleBar* titleBar() const { return titleBar_; }

protected:
    void retranslate() override;

private:
    PageTitleBar* titleBar_;
    QLabel* heading_;
    QLabel* instructions_;
    QLabel* safety_;
};

}  // namespace nuvra
