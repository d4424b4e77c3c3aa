#include "shell/app_routes.h"

#include "platform/log.h"
#include "shell/nuvra_app.h"
#include "shell/page_frame.h"

#include <QLabel>
#include <QVBoxLayout>

namespace nuvra {

const QStringList& appRouteNames()
{
    static const QStringList names = {
        QStringLiteral("/"),
        QStringLiteral("/login"),
        QStringLiteral("/register"),
        QStringLiteral("/forgot-password"),
        QStringLiteral("/home"),
        QStringLiteral("/mfa-setup"),
        QStringLiteral("/mfa"),
        QStringLiteral("/settings"),
        QStringLiteral("/settings/hotkeys"),
        QStringLiteral("/settings/textbausteine"),
        QStringLiteral("/settings/linux-dictation"),
        QStringLiteral("/settings/abrechnung"),
        QStringLiteral("/settings/icd-register"),
        QStringLiteral("/profile"),
        QStringLiteral("/automatisierung"),
        QStringLiteral("/automatisierung/setup"),
        QStringLiteral("/automatisierung/sequence-builder"),
        QStringLiteral("/automatisierung/group-configuration"),
        QStringLiteral("/automatisierung/execution"),
        QStringLiteral("/cdp/configuration"),
        QStringLiteral("/cdp/test"),
        QStringLiteral("/file-transfer/configuration"),
        QStringLiteral("/api-integrations/configuration"),
        QStringLiteral("/word-com/configuration"),
    };
    return names;
}

const QStringList& publicRoutes()
{
    static const QStringList names = {QStringLiteral("/"),    QStringLiteral("/login"),
                                      QStringLiteral("/register"), QStringLiteral("/forgot-password"),
                                      QStringLiteral("/mfa"), QStringLiteral("/mfa-setup")};
    return names;
}

bool isQuietRoute(const std::optional<QString>& current, std::size_t depth)
{
    if (!current || !publicRoutes().contains(*current)) {
        return false;
    }
    return *current != routes::kMfaSetup || depth <= 1;
}

std::optional<MfaRouteArguments> MfaRouteArguments::fromVariant(const QVariant& arguments)
{
    MfaRouteArguments parsed;
    if (arguments.typeId() == QMetaType::QString) {
        parsed.factorId = arguments.toString();
        return parsed.factorId.isEmpty() ? std::nullopt : std::optional(parsed);
    }
    if (arguments.typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    const QVariantMap map = arguments.toMap();
    const QVariant id = map.value(QStringLiteral("factorId"));
    if (id.typeId() != QMetaType::QString || id.toString().isEmpty()) {
        return std::nullopt;
    }
    parsed.factorId = id.toString();
    const QVariant name = map.value(QStringLiteral("factorName"));
    if (name.typeId() == QMetaType::QString) {
        parsed.factorName = name.toString();
    }
    if (map.contains(QStringLiteral("allFactors"))) {
        QList<MfaFactorChoice> choices;
        for (const QVariant& entry : map.value(QStringLiteral("allFactors")).toList()) {
            const QVariantMap factor = entry.toMap();
            MfaFactorChoice choice{factor.value(QStringLiteral("id")).toString(), std::nullopt};
            const QVariant factorName = factor.value(QStringLiteral("name"));
            if (factorName.typeId() == QMetaType::QString) {
                choice.name = factorName.toString();
            }
            if (!choice.id.isEmpty()) {
                choices << choice;
            }
        }
        parsed.allFactors = choices;
    }
    return parsed;
}

QVariant MfaRouteArguments::toVariant() const
{
    QVariantMap map{{QStringLiteral("factorId"), factorId},
                    {QStringLiteral("factorName"), factorName ? QVariant(*factorName) : QVariant()}};
    if (allFactors) {
        QVariantList list;
        for (const MfaFactorChoice& choice : *allFactors) {
            list << QVariantMap{{QStringLiteral("id"), choice.id},
                                {QStringLiteral("name"), choice.name ? QVariant(*choice.name) : QVariant()}};
        }
        map.insert(QStringLiteral("allFactors"), list);
    }
    return map;
}

UnknownRoutePage::UnknownRoutePage(QString routeName, QWidget* parent) : AppPage(parent), routeName_(std::move(routeName))
{
    log(QStringLiteral("Navigator: no page for the route ") + routeName_ + QStringLiteral(" in this build"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buildPageTitleBar(routeName_, 800));
    auto* label = new QLabel(routeName_);
    label->setObjectName(QStringLiteral("UnknownRoute"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(buildGradientPageBackground(label), 1);
}

void installAppRoutes(Navigator& navigator)
{
    const auto& registered = RouteTable::routes();
    for (const QString& name : appRouteNames()) {
        const auto it = registered.find(name);
        if (it != registered.end()) {
            navigator.registerRoute(name, it->second);
        } else {
            navigator.registerRoute(name, [name](const QVariant&) -> QWidget* { return new UnknownRoutePage(name); });
        }
    }
    for (const auto& [name, factory] : registered) {
        if (!navigator.hasRoute(name)) {
            navigator.registerRoute(name, factory);
        }
    }
}

}  // namespace nuvra
