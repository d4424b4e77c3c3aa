/*
 * Derives the master key for patient names from the password hash and the API key, and keeps it
 * for reuse. Callers asking for the cached key start a derivation or join the one already held;
 * record keys are then computed from that master key. A rebuild reads the API key from the server
 * and drops the cached key, so that the next request derives again. Running coroutines share the
 * state by shared pointer and can finish after the object is gone. The free functions at the end
 * look in the secure store first, then on the server.
 */
#include "patients/patient_key_derivation.h"

#include "accounts/secure_value_store.h"
#include "platform/auth_session.h"
#include "platform/crypto.h"
#include "platform/log.h"
#include "platform/shared_task.h"
#include "patients/patient_tables.h"
#include "patients/stored_name_form.h"

#include <qcoro/qcorotimer.h>

#include <exception>

namespace nuvra {

struct PatientKeyDerivation::State {
    PatientKeyDerivationOptions options;
    std::optional<SharedTask<MasterKeyResult>> cached;
    // The hash that `cached` belongs to. The two are set and cleared together, or a key could be
    // returned for another hash.
    QString cachedFor;
    int generation = 0;
    // The generation whose rebuild is spent. A failed rebuild of generation 3 leaves 3 here; a
    // successful one moves both this and `generation` to 4, so the new key gets no second rebuild
    // before clear().
    std::optional<int> usedUpGeneration;
    std::optional<SharedTask<bool>> runningRebuild;
    // Grows with every clear, so work begun before it can tell that it finished for nobody.
    quint64 clearEpoch = 0;
    int derivationsStarted = 0;
};

namespace {

std::shared_ptr<PatientKeyDerivation>& slot()
{
    static std::shared_ptr<PatientKeyDerivation> derivation = std::make_shared<PatientKeyDerivation>();
    return derivation;
}

bool isHexText(const QString& text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// Plain functions, not conditional expressions inside co_await: GCC 12 destroys the temporaries of a
// conditional twice there.
QCoro::Task<QString> apiKeyOf(const PatientKeyDerivationOptions& options)
{
    if (options.fetchApiKey)
        return options.fetchApiKey();
    return fetchUserApiKey();
}

QCoro::Task<QString> serverApiKeyOf(const PatientKeyDerivationOptions& options)
{
    if (options.fetchApiKeyFromServer)
        return options.fetchApiKeyFromServer();
    return fetchUserApiKeyFromServer();
}

QCoro::Task<MasterKeyResult> deriveWith(std::shared_ptr<PatientKeyDerivation::State> state,
                                        QString hashedPassword)
{
    const std::optional<QByteArray> salt = PatientKeyDerivation::saltFromHash(hashedPassword);
    if (!salt)
        co_return std::unexpected(QStringLiteral("hashed password is not a hex digest"));
    const QString apiKey = co_await apiKeyOf(state->options);
    // Without this stop, PBKDF2 would still yield a key, only one that matches no stored name.
    if (apiKey.isEmpty())
        co_return std::unexpected(QStringLiteral("API key unavailable; not deriving the encryption key"));
    ++state->derivationsStarted;
    // The PBKDF2 password is the hash as text followed directly by the API key. Another order or
    // encoding gives another key, and names already stored would no longer decrypt.
    auto key = co_await PatientKeyDerivation::pbkdf2Chunked(hashedPassword.toUtf8() + apiKey.toUtf8(), *salt,
                                                            state->options.parameters);
    co_return key;
}

QCoro::Task<bool> rebuildJob(std::shared_ptr<PatientKeyDerivation::State> state, int generationSeen)
{
    const quint64 epoch = state->clearEpoch;
    QString apiKey;
    QString failure;
    // Exceptions become text so that the code below still resets runningRebuild; a failed task
    // left there would be joined by later callers.
    try {
        apiKey = co_await serverApiKeyOf(state->options);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    // Local data was cleared meanwhile: the generation has moved on, and the next sign-in's key
    // must not be touched by this one.
    if (state->clearEpoch != epoch)
        co_return true;
    state->runningRebuild.reset();
    if (!failure.isEmpty()) {
        log(QStringLiteral("Master key rebuild failed: ") + failure);
        state->usedUpGeneration = generationSeen;
        co_return false;
    }
    if (apiKey.isEmpty()) {
        state->usedUpGeneration = generationSeen;
        co_return false;
    }
    // Nothing is derived here: the next cachedMasterKey() call does that with the new API key.
    state->cached.reset();
    state->cachedFor.clear();
    ++state->generation;
    state->usedUpGeneration = state->generation;
    co_return true;
}

// The task is taken by value because state->cached can be reset or replaced during the wait.
QCoro::Task<MasterKeyResult> awaitCached(std::shared_ptr<PatientKeyDerivation::State> state,
                                         SharedTask<MasterKeyResult> task)
{
    MasterKeyResult result = co_await task.wait();
    // A failed derivation is not kept, so the next caller derives again.
    if (!result && state->cached && state->cached->sameAs(task)) {
        state->cached.reset();
        state->cachedFor.clear();
    }
    co_return result;
}

}  // namespace

PatientKeyDerivation::PatientKeyDerivation(PatientKeyDerivationOptions options)
    : state_(std::make_shared<State>())
{
    state_->options = std::move(options);
}

PatientKeyDerivation::~PatientKeyDerivation() = default;

PatientKeyDerivation& PatientKeyDerivation::instance()
{
    return *slot();
}

void PatientKeyDerivation::setInstance(std::shared_ptr<PatientKeyDerivation> derivation)
{
    slot() = derivation ? std::move(derivation) : std::make_shared<PatientKeyDerivation>();
}

int PatientKeyDerivation::generation() const
{
    return state_->generation;
}

int PatientKeyDerivation::derivationsStarted() const
{
    return state_->derivationsStarted;
}

std::optional<QByteArray> PatientKeyDerivation::saltFromHash(const QString& hashedPassword)
{
    // The whole text must be hex, although only its first half or less is used: 32 digits give 16
    // salt bytes, and a 64-digit hash contributes its first 32 digits.
    if (hashedPassword.size() < 32 || !isHexText(hashedPassword))
        return std::nullopt;
    return QByteArray::fromHex(hashedPassword.left(32).toLatin1());
}

QCoro::Task<MasterKeyResult> PatientKeyDerivation::pbkdf2Chunked(QByteArray password, QByteArray salt,
                                                                 Pbkdf2Sha256Parameters parameters)
{
    auto derivation =
        crypto::Pbkdf2HmacSha256::start(password, salt, parameters.iterations, parameters.outputBytes);
    if (!derivation)
        co_return std::unexpected(crypto::toString(derivation.error()));
    // A slice of zero would never move the derivation forward.
    const int slice = std::max(1, parameters.iterationsPerSlice);
    for (;;) {
        auto finished = derivation->advance(slice);
        if (!finished)
            co_return std::unexpected(crypto::toString(finished.error()));
        // Checked before the pause, so the last slice is not followed by a wait. By default
        // 100,000 iterations run in slices of 2,000.
        if (*finished)
            break;
        if (parameters.pause.count() > 0)
            co_await QCoro::sleepFor(parameters.pause);
    }
    co_return KeyBytes(derivation->result());
}

QCoro::Task<MasterKeyResult> PatientKeyDerivation::deriveMasterKey(QString hashedPassword)
{
    co_return co_await deriveWith(state_, hashedPassword);
}

QCoro::Task<MasterKeyResult> PatientKeyDerivation::cachedMasterKey(QString hashedPassword)
{
    std::shared_ptr<State> state = state_;
    // A different hash means another sign-in: its key must never be the previous one's.
    if (!state->cached || state->cachedFor != hashedPassword) {
        state->cached = SharedTask<MasterKeyResult>::start(
            [state, hashedPassword] { return deriveWith(state, hashedPassword); });
        state->cachedFor = hashedPassword;
    }
    co_return co_await awaitCached(state, *state->cached);
}

QCoro::Task<MasterKeyResult> PatientKeyDerivation::deriveRecordKey(QString hashedPassword,
                                                                   QByteArray recordSalt)
{
    // Checked first, so a bad salt does not cost a slow master-key derivation.
    if (recordSalt.size() != 16)
        co_return std::unexpected(QStringLiteral("record salt is not 16 bytes"));
    MasterKeyResult master = co_await cachedMasterKey(hashedPassword);
    if (!master)
        co_return master;
    auto key = recordKeyFor(master->bytes(), recordSalt);
    if (!key)
        co_return std::unexpected(key.error());
    co_return KeyBytes(*key);
}

QCoro::Task<bool> PatientKeyDerivation::hasApiKey()
{
    const std::shared_ptr<State> state = state_;
    const QString apiKey = co_await apiKeyOf(state->options);
    co_return !apiKey.isEmpty();
}

QCoro::Task<bool> PatientKeyDerivation::rebuildKey(int generationSeen)
{
    std::shared_ptr<State> state = state_;
    // The caller's key is already outdated by a rebuild or a clear, so it only has to ask for the
    // key again.
    if (generationSeen != state->generation)
        co_return true;
    if (state->usedUpGeneration == generationSeen)
        co_return false;
    if (!state->runningRebuild) {
        auto task =
            SharedTask<bool>::start([state, generationSeen] { return rebuildJob(state, generationSeen); });
        // A job that finished inside start() has already reset runningRebuild. Storing it now
        // would leave a finished task there for later callers to join.
        if (task.isFinished())
            co_return co_await task.wait();
        state->runningRebuild = task;
    }
    // A copy, because the job resets state->runningRebuild before this wait ends.
    SharedTask<bool> running = *state->runningRebuild;
    co_return co_await running.wait();
}

void PatientKeyDerivation::clear()
{
    state_->cached.reset();
    state_->cachedFor.clear();
    ++state_->generation;
    state_->usedUpGeneration.reset();
    // Lets the next rebuild start afresh instead of joining the old one, which sees the changed
    // clearEpoch and leaves the state alone.
    state_->runningRebuild.reset();
    ++state_->clearEpoch;
}

QCoro::Task<QString> fetchUserApiKey()
{
    const SecureStore::ReadResult stored = co_await readUserApiKey();
    // A store that cannot be read ends here with an empty key; only a missing or empty entry goes
    // on to the server.
    if (!stored) {
        log(QStringLiteral("API Key Fetch Error: secure store - ") + stored.error().toString());
        co_return QString();
    }
    if (stored->has_value() && !(*stored)->isEmpty())
        co_return **stored;
    co_return co_await fetchUserApiKeyFromServer();
}

QCoro::Task<QString> fetchUserApiKeyFromServer()
{
    const std::optional<AuthSession> session = AuthSessionSource::instance().currentSession();
    if (!session || session->userId.isEmpty()) {
        log(QStringLiteral("API Key Fetch Error: No user logged in."));
        co_return QString();
    }
    const QString userId = session->userId;
    PatientTables* tables = PatientTables::instance();
    if (!tables) {
        log(QStringLiteral("API Key Fetch Error: Unexpected error - hosted tables are not available"));
        co_return QString();
    }
    const auto row = co_await tables->selectUser(userId, QStringLiteral("api_key"));
    // PostgREST's code for a result that is not exactly one row is not treated as a query failure;
    // it ends in the "not found or empty" message below.
    if (!row && row.error().code != QLatin1String("PGRST116")) {
        log(QStringLiteral("API Key Fetch Error: Supabase query failed - ") + row.error().message);
        co_return QString();
    }
    const QString apiKey = row ? row->value(QStringLiteral("api_key")).toString() : QString();
    if (apiKey.isEmpty()) {
        log(QStringLiteral("API Key Fetch Error: API key not found or empty for user ") + userId +
            QLatin1Char('.'));
        co_return QString();
    }
    // Another user may have signed in while the query ran; their store must not get this key.
    const std::optional<AuthSession> now = AuthSessionSource::instance().currentSession();
    if (!now || now->userId != userId) {
        log(QStringLiteral("API Key Fetch Error: Unexpected error - the signed-in user changed"));
        co_return QString();
    }
    const SecureStore::Result stored = co_await storeUserApiKey(apiKey);
    // A key that could not be stored is reported as unavailable, even though it was read.
    if (!stored) {
        log(QStringLiteral("API Key Fetch Error: Unexpected error - ") + stored.error().toString());
        co_return QString();
    }
    co_return apiKey;
}

}  // namespace nuvra
