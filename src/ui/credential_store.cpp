#include "ui/credential_store.h"

#include <QTimer>

#ifdef VINTRELL_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>
#endif

namespace vintrell {

// The application's name (Config::APP_NAME), spelled out: static objects of other files
// may not be built yet while this one is.
const QString CredentialStore::SERVICE = QStringLiteral("Vintrell Launcher");

CredentialStore::CredentialStore(QObject* parent, const QString& service) : QObject(parent), service_(service) {}

bool CredentialStore::built_in() {
#ifdef VINTRELL_HAVE_KEYCHAIN
    return true;
#else
    return false;
#endif
}

void CredentialStore::answer_later(const Callback& done, const Result& result) {
    QTimer::singleShot(0, this, [done, result] {
        if (done) done(result);
    });
}

#ifdef VINTRELL_HAVE_KEYCHAIN

namespace {

// A job answers once and then deletes itself. It has no parent: a job that is still
// waiting for the store must not be destroyed under it, so it outlives this object and
// its answer is simply dropped.
template <typename JobType>
JobType* make_job(const QString& service, const QString& account) {
    auto* job = new JobType(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

CredentialStore::Result unavailable(const QKeychain::Job* job) {
    CredentialStore::Result result;
    result.outcome = CredentialStore::Outcome::Unavailable;
    result.error = job->errorString();
    return result;
}

}  // namespace

void CredentialStore::read(const QString& account, Callback done) {
    auto* job = make_job<QKeychain::ReadPasswordJob>(service_, account);
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* finished) {
        Result result;
        if (finished->error() == QKeychain::NoError) {
            result.outcome = Outcome::Done;
            result.secret = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
        } else if (finished->error() == QKeychain::EntryNotFound) {
            result.outcome = Outcome::NotFound;
        } else {
            result = unavailable(finished);
        }
        if (done) done(result);
    });
    job->start();
}

void CredentialStore::write(const QString& account, const QString& secret, Callback done) {
    if (secret.isEmpty()) {
        remove(account, std::move(done));
        return;
    }
    auto* job = make_job<QKeychain::WritePasswordJob>(service_, account);
    job->setTextData(secret);
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* finished) {
        Result result;
        if (finished->error() == QKeychain::NoError) result.outcome = Outcome::Done;
        else result = unavailable(finished);
        if (done) done(result);
    });
    job->start();
}

void CredentialStore::remove(const QString& account, Callback done) {
    auto* job = make_job<QKeychain::DeletePasswordJob>(service_, account);
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* finished) {
        Result result;
        // Nothing to remove is as good as removed.
        if (finished->error() == QKeychain::NoError || finished->error() == QKeychain::EntryNotFound)
            result.outcome = Outcome::Done;
        else
            result = unavailable(finished);
        if (done) done(result);
    });
    job->start();
}

#else  // built without a credential store

namespace {

CredentialStore::Result not_built_in() {
    CredentialStore::Result result;
    result.outcome = CredentialStore::Outcome::Unavailable;
    result.error = QStringLiteral("The launcher was built without a credential store");
    return result;
}

}  // namespace

void CredentialStore::read(const QString&, Callback done) { answer_later(done, not_built_in()); }

void CredentialStore::write(const QString&, const QString&, Callback done) { answer_later(done, not_built_in()); }

void CredentialStore::remove(const QString&, Callback done) { answer_later(done, not_built_in()); }

#endif

}  // namespace vintrell
