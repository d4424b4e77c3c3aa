#include "cdp/cdp_scripts.h"

#include <QFile>

namespace nuvra {

namespace {

QString resourcePath(CdpScript script)
{
    switch (script) {
    case CdpScript::readFields:
        return QStringLiteral(":/app/cdp/scripts/read_fields.js");
    case CdpScript::click:
        return QStringLiteral(":/app/cdp/scripts/click.js");
    case CdpScript::setFields:
        return QStringLiteral(":/app/cdp/scripts/set_fields.js");
    case CdpScript::discoverFields:
        return QStringLiteral(":/app/cdp/scripts/discover_fields.js");
    }
    return {};
}

}  // namespace

QString buildCdpScript(CdpScript script, const json::Object& inputs)
{
    QFile file(resourcePath(script));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("(function () { throw new Error('script resource missing'); })()");
    }
    const QString body = QString::fromUtf8(file.readAll());
    QString declarations;
    for (const auto& [name, value] : inputs.fields()) {
        declarations += QStringLiteral("const ") + name + QStringLiteral(" = ") +
                        QString::fromUtf8(json::write(value).value_or(QByteArray("null"))) + QStringLiteral(";\n    ");
    }
    QString text = body;
    text.replace(QStringLiteral("/* inputs */"), declarations.trimmed());
    return text;
}

}  // namespace nuvra
