// Section texts and stored patient names from arbitrary bytes. Normalising a code section twice
// changes nothing more; tokens lie inside the text, in order and apart; the edit guard keeps the
// caret inside its text; a stored name never reads past its buffers and gives a name or a result
// text.
#include "record/code_section.h"
#include "record/placeholder_tokens.h"
#include "patients/stored_name_form.h"

#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void codeSection(const QString& text)
{
    const QString once = normalizeCodeSectionText(text);
    check(normalizeCodeSectionText(once) == once);
}

void tokens(const QString& text)
{
    qsizetype previousEnd = 0;
    for (const PlaceholderToken& token : findPlaceholderTokens(text)) {
        check(token.start >= previousEnd && token.start < token.end && token.end <= text.size());
        check(text.mid(token.start, 2) == QLatin1String("[[") &&
              text.mid(token.end - 2, 2) == QLatin1String("]]"));
        previousEnd = token.end;
    }
}

void guard(const QString& before, const QString& after, uint8_t caret)
{
    const TextEditValue edited =
        TextEditValue::caret(after, after.isEmpty() ? 0 : caret % (after.size() + 1));
    const TextEditValue guarded = placeholderTokenGuard(before, edited);
    check(guarded.selectionBase >= -1 && guarded.selectionBase <= guarded.text.size());
    check(guarded.selectionExtent >= -1 && guarded.selectionExtent <= guarded.text.size());
    const TextEditValue snapped = snapSelectionOutOfToken(guarded);
    check(snapped.text == guarded.text);
}

void storedName(const QString& stored)
{
    static const QByteArray masterKey(32, '\x5a');
    const auto parts = parseStoredName(stored);
    if (!parts) {
        check(isDecryptionResultText(parts.error()));
        return;
    }
    check(parts->salt.size() == 16 && parts->iv.size() == 16);
    check(!parts->ciphertext.isEmpty() && parts->ciphertext.size() % 16 == 0);
    const auto key = recordKeyFor(masterKey, parts->salt);
    check(key.has_value() && key->size() == 32);
    const QString name = openStoredName(*parts, *key);
    check(name == kDecryptFailed || !name.isNull());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    codeSection(text);
    tokens(text);
    const qsizetype half = text.size() / 2;
    guard(text.left(half), text.mid(half), size > 0 ? data[0] : 0);
    guard(text, text.left(half) + text.mid(half + 1), size > 1 ? data[1] : 0);
    storedName(text);
    // A well-formed stored form around the input, so the cipher itself sees it too.
    const QByteArray block = (bytes + QByteArray(32, '\0')).left(32);
    storedName(QString::fromLatin1(
        block.left(16).toBase64() + ':' + block.mid(16, 16).toBase64() + ':' +
        (bytes.isEmpty() ? QByteArray(16, 'x') : bytes.leftJustified((bytes.size() + 15) / 16 * 16, '\0'))
            .toBase64()));
    return 0;
}
