#include "platform/preferences.h"

#include "platform/log.h"
#include "platform/owner_only_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <utility>

namespace nuvra {
namespace {

const QString kLogPrefix = QStringLiteral("Preferences: ");
const QString kFileName = QStringLiteral("preferences.json");

constexpr QFile::Permissions kOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;

const QString kTypeField = QStringLiteral("type");
const QString kValueField = QStringLiteral("value");
const QString kTypeBool = QStringLiteral("bool");
const QString kTypeInt = QStringLiteral("int");
const QString kTypeDouble = QStringLiteral("double");
const QString kTypeString = QStringLiteral("string");
const QString kTypeStringList = QStringLiteral("stringList");

std::shared_ptr<Preferences>& instanceSlot()
{
    static std::shared_ptr<Preferences> slot;
    return slot;
}

template <typename T> std::optional<T> typed(const Preferences::Values& values, const QString& key)
{
    const auto it = values.find(key);
    if (it == values.end()) {
        return std::nullopt;
    }
    if (const T* value = std::get_if<T>(&it->second)) {
        return *value;
    }
    return std::nullopt;
}

std::unexpected<PreferencesError> failure(PreferencesError::Kind kind, QString detail)
{
    return std::unexpected(PreferencesError{kind, std::move(detail)});
}

json::Value tagged(const QString& type, json::Value value)
{
    return json::Object{{kTypeField, type}, {kValueField, std::move(value)}};
}

json::Value toStored(const Preferences::Value& value)
{
    return std::visit(
        [](const auto& v) -> json::Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return tagged(kTypeBool, v);
            } else if constexpr (std::is_same_v<T, qint64>) {
                return tagged(kTypeInt, v);
            } else if constexpr (std::is_same_v<T, double>) {
                return tagged(kTypeDouble, v);
            } else if constexpr (std::is_same_v<T, QString>) {
                return tagged(kTypeString, v);
            } else if constexpr (std::is_same_v<T, QStringList>) {
                json::Array items;
                items.reserve(size_t(v.size()));
                for (const QString& item : v) {
                    items.emplace_back(item);
                }
                return tagged(kTypeStringList, std::move(items));
            } else {
                return v.raw;
            }
        },
        value);
}

std::optional<Preferences::Value> fromStored(const QJsonValue& stored)
{
    if (!stored.isObject()) {
        return std::nullopt;
    }
    const QJsonObject entry = stored.toObject();
    if (entry.size() != 2 || !entry.contains(kValueField)) {
        return std::nullopt;
    }
    const QString type = entry.value(kTypeField).toString();
    const QJsonValue value = entry.value(kValueField);
    if (type == kTypeBool && value.isBool()) {
        return value.toBool();
    }
    // Qt reports every number as Double; its variant form tells an integer literal apart.
    if (type == kTypeInt && value.isDouble() && value.toVariant().metaType().id() == QMetaType::LongLong) {
        return value.toInteger();
    }
    if (type == kTypeDouble && value.isDouble()) {
        return value.toDouble();
    }
    if (type == kTypeString && value.isString()) {
        return value.toString();
    }
    if (type == kTypeStringList && value.isArray()) {
        QStringList items;
        for (const QJsonValue& item : value.toArray()) {
            if (!item.isString()) {
                return std::nullopt;
            }
            items.append(item.toString());
        }
        return items;
    }
    return std::nullopt;
}

Preferences::Values deserialize(const QJsonObject& object)
{
    Preferences::Values values;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (auto value = fromStored(it.value())) {
            values.emplace(it.key(), std::move(*value));
        } else {
            log(kLogPrefix + QStringLiteral("Keeping entry in a form this version does not read: ") +
                it.key());
            values.emplace(it.key(), Preferences::UnrecognisedEntry{json::Value::fromQt(it.value())});
        }
    }
    return values;
}

std::expected<QByteArray, PreferencesError> serialize(const Preferences::Values& values)
{
    json::Object object;
    for (const auto& [key, value] : values) {
        object.set(key, toStored(value));
    }
    auto bytes = json::write(json::Value(std::move(object)), json::Indent::pretty);
    if (!bytes) {
        return failure(PreferencesError::Kind::invalidValue, json::toString(bytes.error()));
    }
    return std::move(*bytes);
}

QString asideName(const QString& path)
{
    const QString base = path + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate); ++n) {
        candidate = base + QLatin1Char('-') + QString::number(n);
    }
    return candidate;
}

}  // namespace

QString toString(PreferencesError::Kind kind)
{
    switch (kind) {
    case PreferencesError::Kind::writeFailed:
        return QStringLiteral("writeFailed");
    case PreferencesError::Kind::readFailed:
        return QStringLiteral("readFailed");
    case PreferencesError::Kind::corruptFile:
        return QStringLiteral("corruptFile");
    case PreferencesError::Kind::invalidValue:
        return QStringLiteral("invalidValue");
    }
    return QStringLiteral("unknown");
}

QString PreferencesError::toString() const
{
    return QStringLiteral("PreferencesError(kind: %1, detail: %2)").arg(nuvra::toString(kind), detail);
}

Preferences::~Preferences() = default;

std::optional<QString> Preferences::getString(const QString& key) const
{
    return typed<QString>(values_, key);
}

std::optional<bool> Preferences::getBool(const QString& key) const
{
    return typed<bool>(values_, key);
}

std::optional<qint64> Preferences::getInt(const QString& key) const
{
    return typed<qint64>(values_, key);
}

std::optional<double> Preferences::getDouble(const QString& key) const
{
    return typed<double>(values_, key);
}

std::optional<QStringList> Preferences::getStringList(const QString& key) const
{
    return typed<QStringList>(values_, key);
}

Preferences::Result Preferences::setString(const QString& key, const QString& value)
{
    return change(key, Value(value));
}

Preferences::Result Preferences::setBool(const QString& key, bool value)
{
    return change(key, Value(value));
}

Preferences::Result Preferences::setInt(const QString& key, qint64 value)
{
    return change(key, Value(value));
}

Preferences::Result Preferences::setDouble(const QString& key, double value)
{
    if (!std::isfinite(value)) {
        return failure(PreferencesError::Kind::invalidValue,
                       QStringLiteral("a NaN or infinite number cannot be stored under ") + key);
    }
    return change(key, Value(value));
}

Preferences::Result Preferences::setStringList(const QString& key, const QStringList& value)
{
    return change(key, Value(value));
}

Preferences::Result Preferences::remove(const QString& key)
{
    return change(key, std::nullopt);
}

Preferences::Result Preferences::setMany(const std::vector<std::pair<QString, std::optional<Value>>>& changes)
{
    Values next = values_;
    for (const auto& [key, value] : changes) {
        if (const double* number = value ? std::get_if<double>(&*value) : nullptr; number && !std::isfinite(*number)) {
            return failure(PreferencesError::Kind::invalidValue,
                           QStringLiteral("a NaN or infinite number cannot be stored under ") + key);
        }
        if (value) {
            next.insert_or_assign(key, *value);
        } else {
            next.erase(key);
        }
    }
    if (next == values_) {
        return {};
    }
    if (auto persisted = persist(next); !persisted) {
        return persisted;
    }
    values_ = std::move(next);
    return {};
}

bool Preferences::contains(const QString& key) const
{
    return values_.contains(key);
}

QStringList Preferences::keys() const
{
    QStringList result;
    result.reserve(qsizetype(values_.size()));
    for (const auto& entry : values_) {
        result.append(entry.first);
    }
    return result;
}

Preferences::Result Preferences::change(const QString& key, std::optional<Value> value)
{
    const auto current = values_.find(key);
    if (!value) {
        if (current == values_.end()) {
            return {};
        }
    } else if (current != values_.end() && current->second == *value) {
        return {};
    }
    Values next = values_;
    if (value) {
        next.insert_or_assign(key, std::move(*value));
    } else {
        next.erase(key);
    }
    if (auto persisted = persist(next); !persisted) {
        return persisted;
    }
    values_ = std::move(next);
    return {};
}

Preferences& Preferences::instance()
{
    auto& slot = instanceSlot();
    if (!slot) {
        qFatal("Preferences::instance() used before Preferences::setInstance()");
    }
    return *slot;
}

bool Preferences::hasInstance()
{
    return static_cast<bool>(instanceSlot());
}

void Preferences::setInstance(std::shared_ptr<Preferences> preferences)
{
    instanceSlot() = std::move(preferences);
}

Preferences::Result InMemoryPreferences::persist(const Values&)
{
    if (failure_) {
        return std::unexpected(*failure_);
    }
    return {};
}

QString FilePreferences::defaultPath()
{
    // The same folder as AppConfigLocation with organisation "Quorvel Labs" and application "Quorvel",
    // independent of whether the application names are set yet.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quorvel Labs/Quorvel/") + kFileName;
}

FilePreferences::FilePreferences(QString path, Values initial)
    : Preferences(std::move(initial)), path_(std::move(path))
{
}

std::expected<std::shared_ptr<FilePreferences>, PreferencesError> FilePreferences::open(const QString& path)
{
    auto make = [&path](Values values) {
        return std::shared_ptr<FilePreferences>(new FilePreferences(path, std::move(values)));
    };
    QFile file(path);
    if (!file.exists()) {
        return make({});
    }
    if (!file.open(QIODevice::ReadOnly)) {
        log(kLogPrefix + QStringLiteral("Could not read ") + path + QStringLiteral(": ") +
            file.errorString());
        return failure(PreferencesError::Kind::readFailed, path + QStringLiteral(": ") + file.errorString());
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        log(kLogPrefix + QStringLiteral("Could not read ") + path + QStringLiteral(": ") +
            file.errorString());
        return failure(PreferencesError::Kind::readFailed, path + QStringLiteral(": ") + file.errorString());
    }
    file.close();

    // A crash while the file system extends a file leaves it padded with NUL bytes behind the
    // document that was written; what stands before them is still the whole document.
    QByteArrayView text(bytes);
    const qsizetype firstNul = bytes.indexOf('\0');
    const bool nulPadded = firstNul >= 0 && std::all_of(bytes.cbegin() + firstNul, bytes.cend(), [](char c) {
                               return c == '\0';
                           });
    if (nulPadded) {
        text = text.first(firstNul);
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        if (nulPadded) {
            log(kLogPrefix + QStringLiteral("Read ") + path + QStringLiteral(" up to the %1 NUL bytes at its end")
                                                               .arg(bytes.size() - firstNul));
        }
        return make(deserialize(document.object()));
    }

    // Keep the bytes for whoever wants to recover them; the next write must not replace them.
    const QString reason =
        parseError.error != QJsonParseError::NoError
            ? parseError.errorString() + QStringLiteral(" at offset ") + QString::number(parseError.offset)
            : QStringLiteral("not a JSON object");
    const QString aside = asideName(path);
    if (!QFile::rename(path, aside)) {
        log(kLogPrefix + QStringLiteral("Could not parse ") + path + QStringLiteral(" (") + reason +
            QStringLiteral(") and could not move it aside"));
        return failure(PreferencesError::Kind::corruptFile,
                       path + QStringLiteral(" is unreadable (") + reason +
                           QStringLiteral(") and could not be moved aside"));
    }
    log(kLogPrefix + QStringLiteral("Could not parse ") + path + QStringLiteral(" (") + reason +
        QStringLiteral("); moved it to ") + aside + QStringLiteral(" and starting empty"));
    auto store = make({});
    store->movedAsideTo_ = aside;
    return store;
}

Preferences::Result FilePreferences::persist(const Values& next)
{
    auto bytes = serialize(next);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    auto fail = [this](const QString& why) -> Result {
        log(kLogPrefix + QStringLiteral("Failed to write ") + path_ + QStringLiteral(": ") + why);
        return failure(PreferencesError::Kind::writeFailed, path_ + QStringLiteral(": ") + why);
    };
    if (auto folder = makeOwnerOnlyFolder(QFileInfo(path_).absolutePath()); !folder) {
        return fail(folder.error());
    }
    QSaveFile file(path_);
    // Unbuffered: a buffered QSaveFile reports a short write (disk full) as success and commits the
    // truncated file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return fail(file.errorString());
    }
    // Before any byte is written: the temporary file becomes the stored file on commit.
    if (!file.setPermissions(kOwnerOnlyFile)) {
        file.cancelWriting();
        return fail(QStringLiteral("could not restrict permissions: ") + file.errorString());
    }
    for (qint64 done = 0; done < bytes->size();) {
        const qint64 written = file.write(bytes->constData() + done, bytes->size() - done);
        if (written <= 0) {
            const QString why = file.errorString();
            file.cancelWriting();
            return fail(why);
        }
        done += written;
    }
    if (!file.commit()) {
        return fail(file.errorString());
    }
    return {};
}

}  // namespace nuvra
