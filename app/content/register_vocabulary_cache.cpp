#include "content/register_vocabulary_cache.h"

#include "platform/ordered_json.h"
#include "platform/owner_only_files.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace nuvra {

RegisterVocabularyCache::RegisterVocabularyCache(QString folder) : folder_(std::move(folder)) {}

bool RegisterVocabularyCache::isFileSafeUserId(const QString& userId)
{
    if (userId.isEmpty() || userId.size() > 64)
        return false;
    for (const QChar c : userId) {
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool digit = c >= u'0' && c <= u'9';
        if (!letter && !digit && c != u'-')
            return false;
    }
    return true;
}

QString RegisterVocabularyCache::filePath(const QString& userId) const
{
    if (folder_.isEmpty() || !isFileSafeUserId(userId))
        return {};
    return QDir(folder_).filePath(QStringLiteral("icd_register_vocabulary_") + userId + QStringLiteral(".json"));
}

QByteArray RegisterVocabularyCache::encode(const QString& userId, const RegisterRows& rows, const QString& promptHash,
                                           bool rowStrict)
{
    json::Object rowObject;
    for (const auto& [code, description] : rows)
        rowObject.append(code, description);
    json::Object document;
    document.append(QStringLiteral("schema_version"), kRegisterCacheSchemaVersion);
    document.append(QStringLiteral("user_id"), userId);
    document.append(QStringLiteral("prompt_hash"), promptHash);
    document.append(QStringLiteral("row_strict"), rowStrict);
    document.append(QStringLiteral("rows"), std::move(rowObject));
    // Only non-finite numbers fail to write, and there are none here.
    return json::write(json::Value(std::move(document)), json::Indent::pretty).value_or(QByteArray());
}

std::expected<std::optional<CachedRegisterVocabulary>, QString> RegisterVocabularyCache::read(const QString& userId) const
{
    const QString path = filePath(userId);
    if (path.isEmpty() || !QFile::exists(path))
        return std::optional<CachedRegisterVocabulary>();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("cannot open ") + path + QStringLiteral(": ") + file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());

    const auto parsed = json::parse(bytes);
    if (!parsed)
        return std::unexpected(QStringLiteral("invalid JSON: ") + parsed.error().toString());
    const json::Object* root = json::asObject(*parsed);
    if (root == nullptr)
        return std::unexpected(QStringLiteral("the file does not hold an object"));

    const json::Value* version = root->find(QStringLiteral("schema_version"));
    const qint64* versionNumber = version ? std::get_if<qint64>(&version->storage()) : nullptr;
    if (versionNumber == nullptr || *versionNumber != kRegisterCacheSchemaVersion)
        return std::unexpected(QStringLiteral("schema_version is not 2"));
    const json::Value* owner = root->find(QStringLiteral("user_id"));
    const QString* ownerId = owner ? json::asString(*owner) : nullptr;
    if (ownerId == nullptr || *ownerId != userId)
        return std::unexpected(QStringLiteral("the file belongs to another user"));

    const json::Value* rowsValue = root->find(QStringLiteral("rows"));
    const json::Object* rowObject = rowsValue ? json::asObject(*rowsValue) : nullptr;
    if (rowObject == nullptr)
        return std::unexpected(QStringLiteral("rows is not an object"));
    CachedRegisterVocabulary cached;
    QHash<QString, qsizetype> positions;
    for (const auto& [code, value] : rowObject->fields()) {
        const QString text = json::textOf(value);
        const auto known = positions.constFind(code);
        if (known != positions.constEnd()) {
            cached.rows[*known].second = text;
        } else {
            positions.insert(code, cached.rows.size());
            cached.rows.append({code, text});
        }
    }
    if (cached.rows.isEmpty())
        return std::unexpected(QStringLiteral("rows is empty"));

    if (const json::Value* hash = root->find(QStringLiteral("prompt_hash"))) {
        const QString* text = json::asString(*hash);
        if (text == nullptr)
            return std::unexpected(QStringLiteral("prompt_hash is not text"));
        cached.promptHash = *text;
    }
    if (const json::Value* strict = root->find(QStringLiteral("row_strict"))) {
        const bool* flag = std::get_if<bool>(&strict->storage());
        if (flag == nullptr)
            return std::unexpected(QStringLiteral("row_strict is not a boolean"));
        cached.rowStrict = *flag;
    }
    return std::optional<CachedRegisterVocabulary>(std::move(cached));
}

std::expected<void, QString> RegisterVocabularyCache::write(const QString& userId, const RegisterRows& rows,
                                                            const QString& promptHash, bool rowStrict) const
{
    const QString path = filePath(userId);
    if (folder_.isEmpty())
        return std::unexpected(QStringLiteral("no configuration folder"));
    if (path.isEmpty())
        return std::unexpected(QStringLiteral("the user id cannot name a file"));
    if (auto folder = makeOwnerOnlyFolder(folder_); !folder)
        return std::unexpected(QStringLiteral("cannot create the folder ") + folder_ + QStringLiteral(": ") + folder.error());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(QStringLiteral("cannot open ") + path + QStringLiteral(": ") + file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = encode(userId, rows, promptHash, rowStrict);
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return std::unexpected(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + error);
    }
    if (!file.commit())
        return std::unexpected(QStringLiteral("cannot save ") + path + QStringLiteral(": ") + file.errorString());
    return {};
}

void RegisterVocabularyCache::remove(const QString& userId) const
{
    const QString path = filePath(userId);
    if (!path.isEmpty() && QFile::exists(path))
        QFile::remove(path);
}

}  // namespace nuvra
