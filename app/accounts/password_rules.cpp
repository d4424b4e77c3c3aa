/*
 * Judges a password in two separate ways and draws the second verdict as a bar with a label.
 * checkPasswordRules decides whether a password is acceptable at all, while
 * evaluatePasswordStrength only grades it by length, character classes and two penalties. The
 * meter caches the grade whenever the password is set and derives colour, fill and label from it
 * when painting.
 */
#include "accounts/password_rules.h"

#include "ui/app_translator.h"
#include "ui/theme.h"

#include <QEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>

namespace nuvra {
namespace {

const QRegularExpression& lowerCase()
{
    static const QRegularExpression pattern(QStringLiteral("[a-z\u00e4\u00f6\u00fc\u00e0\u00e2\u00e7\u00e9\u00e8\u00ea"
                                                           "\u00eb\u00ee\u00ef\u00f4\u00f9\u00fb\u00ff\u0153\u00e6\u00df]"));
    return pattern;
}

const QRegularExpression& upperCase()
{
    static const QRegularExpression pattern(QStringLiteral("[A-Z\u00c4\u00d6\u00dc\u00c0\u00c2\u00c7\u00c9\u00c8\u00ca"
                                                           "\u00cb\u00ce\u00cf\u00d4\u00d9\u00db\u0178\u0152\u00c6]"));
    return pattern;
}

const QRegularExpression& digit()
{
    static const QRegularExpression pattern(QStringLiteral("[0-9]"));
    return pattern;
}

const QRegularExpression& other()
{
    static const QRegularExpression pattern(QStringLiteral("[^A-Za-z0-9]"));
    return pattern;
}

// Letters, then one to four digits, then up to three other characters.
const QRegularExpression& weakPasswordPattern()
{
    // Anchored, so the whole password has to have this shape: "Sommerzeit2024!" matches, while
    // "2024Sommerzeit" does not, as it starts with digits.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc\u00df\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u00ff]+"
                       "[0-9]{1,4}[^A-Za-z0-9]{0,3}")));
    return pattern;
}

}  // namespace

// The order of the tests decides which violation is reported when several apply; a short password
// containing the app's name gives tooShort.
std::optional<PasswordRuleViolation> checkPasswordRules(const QString& password, const QString& email)
{
    if (password.size() < kMinPasswordLength) {
        return PasswordRuleViolation::tooShort;
    }
    const QString lowered = password.toLower();
    if (lowered.contains(QLatin1String("nuvra"))) {
        return PasswordRuleViolation::containsAppName;
    }
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    const QString localPart = (at < 0 ? email : email.left(at)).trimmed().toLower();
    // The minimum of three keeps very short names from ruling out many passwords, and it also
    // skips an empty address, which every string would contain.
    if (localPart.size() >= 3 && lowered.contains(localPart)) {
        return PasswordRuleViolation::containsEmailName;
    }
    return std::nullopt;
}

PasswordStrength evaluatePasswordStrength(const QString& password)
{
    if (password.size() < kMinPasswordLength) {
        return PasswordStrength::none;
    }
    int classes = 0;
    for (const QRegularExpression* pattern : {&lowerCase(), &upperCase(), &digit(), &other()}) {
        if (pattern->match(password).hasMatch()) {
            ++classes;
        }
    }
    // "Sommerzeit2024!" has 15 characters and all four classes: 1 + 1 + 1 for the classes, minus 1
    // for the weak pattern, gives 2, so medium. Four classes earn two points because both class
    // tests apply, and 20 characters likewise pass both length tests.
    int score = 1;
    if (password.size() >= 16) {
        ++score;
    }
    if (password.size() >= 20) {
        ++score;
    }
    if (classes >= 3) {
        ++score;
    }
    if (classes == 4) {
        ++score;
    }
    if (weakPasswordPattern().match(password).hasMatch()) {
        --score;
    }
    QSet<QChar> distinct;
    for (const QChar c : password) {
        distinct.insert(c);
    }
    // Length alone does not help a repetitive password: twelve times "a" scores 1 - 1 = 0, which
    // is still weak.
    if (distinct.size() < 6) {
        --score;
    }
    if (score <= 1) {
        return PasswordStrength::weak;
    }
    return score == 2 ? PasswordStrength::medium : PasswordStrength::strong;
}

PasswordStrengthMeter::PasswordStrengthMeter(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PasswordStrengthMeter"));
    // The parts match the rectangles in paintEvent: 8 above the bar, 4 for the bar, 4 between, and
    // 18 for the label. Change both together.
    setFixedHeight(8 + 4 + 4 + 18);
    hide();
}

void PasswordStrengthMeter::setPassword(const QString& password)
{
    password_ = password;
    strength_ = evaluatePasswordStrength(password);
    setVisible(!password.isEmpty());
    update();
}

QColor PasswordStrengthMeter::colourOf(PasswordStrength strength)
{
    switch (strength) {
    case PasswordStrength::none:
        return theme::kRed;
    case PasswordStrength::weak:
        return theme::kOrange;
    case PasswordStrength::medium:
        return theme::kAmber;
    case PasswordStrength::strong:
        return theme::kGreen;
    }
    return theme::kRed;
}

// Even the lowest grade fills a part of the bar, so that a password being typed shows some colour.
double PasswordStrengthMeter::fillOf(PasswordStrength strength)
{
    switch (strength) {
    case PasswordStrength::none:
        return 0.15;
    case PasswordStrength::weak:
        return 0.40;
    case PasswordStrength::medium:
        return 0.70;
    case PasswordStrength::strong:
        return 1.0;
    }
    return 0.15;
}

QString PasswordStrengthMeter::label() const
{
    const AppTranslator translator = AppTranslator::of(this);
    switch (strength_) {
    case PasswordStrength::none:
        return translator.translate("auth.passwordMinLength");
    case PasswordStrength::weak:
        return translator.translate("auth.passwordStrengthWeak");
    case PasswordStrength::medium:
        return translator.translate("auth.passwordStrengthMedium");
    case PasswordStrength::strong:
        return translator.translate("auth.passwordStrengthStrong");
    }
    return {};
}

QColor PasswordStrengthMeter::colour() const
{
    return colourOf(strength_);
}

double PasswordStrengthMeter::fill() const
{
    return fillOf(strength_);
}

void PasswordStrengthMeter::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The label is translated while painting, so a repaint is enough to change its language.
        update();
    }
    QWidget::changeEvent(event);
}

void PasswordStrengthMeter::paintEvent(QPaintEvent*)
{
    if (password_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 8, width(), 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xE0, 0xE0, 0xE0));
    painter.drawRoundedRect(track, 4, 4);
    painter.setBrush(colour());
    // The coloured bar lies over the grey track; at a width of 200, medium covers 200 * 0.70 =
    // 140.
    painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * fill(), track.height()), 4, 4);
    painter.setPen(colour());
    painter.setFont(theme::font(12));
    painter.drawText(QRectF(0, 16, width(), 18), Qt::AlignLeft | Qt::AlignVCenter, label());
}

}  // namespace nuvra
