#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace vintrell {

// Secrets of the launcher in the operating system's credential store (Secret Service on
// Linux, Keychain on macOS, Credential Manager on Windows), one entry per account name
// under the launcher's service name.
//
// Every operation is asynchronous: it returns at once and answers later through its
// callback, on the GUI thread, and only while this object lives. Use it from the GUI
// thread only, never from a worker. When no store can be reached (none running, access
// refused, or the launcher built without one) the answer says Unavailable; a secret is
// then not kept anywhere, and never falls back to a file.
class CredentialStore : public QObject {
    Q_OBJECT

public:
    enum class Outcome { Done, NotFound, Unavailable };

    struct Result {
        Outcome outcome = Outcome::Unavailable;
        QString secret;  // a read that is Done: the stored secret
        QString error;   // Unavailable: the store's description of why
    };
    using Callback = std::function<void(const Result&)>;

    // The service name the launcher's entries are filed under.
    static const QString SERVICE;

    explicit CredentialStore(QObject* parent = nullptr, const QString& service = SERVICE);

    // Whether the launcher was built with a credential store.
    static bool built_in();

    // Done with the secret, NotFound when the store has no entry for the account.
    void read(const QString& account, Callback done);
    // Stores the secret (Done); an empty secret removes the entry instead.
    void write(const QString& account, const QString& secret, Callback done);
    // Removes the entry; an account without one is Done as well.
    void remove(const QString& account, Callback done);

private:
    void answer_later(const Callback& done, const Result& result);

    QString service_;
};

}  // namespace vintrell
