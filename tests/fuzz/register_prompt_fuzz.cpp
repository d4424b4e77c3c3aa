// The practice's ICD register inside a system prompt, from arbitrary bytes. The rows read out of a
// prompt have distinct codes; the register built from them finds each row it holds; a register
// written into a prompt (the bytes as the prompt, or as the table's code list) is read out again
// without a crash; the prompt hash is 32 hex digits.
#include "content/icd_code_notation.h"
#include "content/icd_register.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void rows(const QString& prompt)
{
    const RegisterRows read = parseRegisterRows(prompt);
    QSet<QString> codes;
    for (const auto& [code, description] : read) {
        check(!codes.contains(code));
        codes.insert(code);
        looksLikeCode(code);
        looksLikeCode(description);
    }
    const IcdVocabulary vocabulary = IcdVocabulary::fromEntries(read);
    for (const RegisterRow& row : vocabulary.rows()) {
        row.toString();
        const RegisterRow again = RegisterRow::fromJson(row.toJson());
        check(again == row);
    }
    const QString hash = registerPromptHash(prompt);
    check(hash.size() == 32);
}

QJsonArray codeListOf(const RegisterRows& read)
{
    QJsonArray list;
    for (const auto& [code, description] : read)
        list.append(
            QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("description"), description}});
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString prompt = QString::fromUtf8(bytes);
    rows(prompt);
    // The bytes as the table's code list, merged into a prompt with and without the marker.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonValue list =
        document.isArray() ? QJsonValue(document.array()) : QJsonValue(codeListOf(parseRegisterRows(prompt)));
    for (const std::optional<QString>& system :
         {std::optional<QString>(),
          std::optional<QString>(QStringLiteral("Kodiere nach Register:\n$code_catalog\nEnde")),
          std::optional<QString>(prompt)}) {
        rows(buildCodeCatalogText(system, list));
    }
    return 0;
}
