#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace kalto {

// Where the accounts are kept: one secret of the user's keyring. Main thread only.
class IKeychain {
  public:
    enum class Outcome {
        done,      // read: the secret's data is there; write and remove: done
        notFound,  // read: there is no such secret (a proven absence, not a refusal)
        noService, // no keyring service in this session: no session bus, or none on it to be started
        failed,    // refused, locked, no answer: the secret's state is unknown
    };

    struct Read {
        Outcome outcome = Outcome::failed;
        QByteArray data; // only with done
    };

    virtual ~IKeychain() = default;

    virtual QCoro::Task<Read> read() = 0;
    // Stores `data` as the secret, creating it when needed.
    virtual QCoro::Task<Outcome> write(QByteArray data) = 0;
    // Deletes the secret; a secret that is not there is no failure.
    virtual QCoro::Task<Outcome> remove() = 0;
};

// The accounts' secret in the session's Secret Service (or KWallet) through qtkeychain: service
// the bundle identifier, key "kalto", stored as text (the UTF-8 JSON record). qtkeychain's plain-file
// fallback stays off: without a keyring service nothing is stored.
//
// A locked keyring makes qtkeychain report "not found" for a secret that is there. So before a
// "not found" is believed, the Secret Service is asked whether a locked item matches; if one does,
// or the question gets no answer, the read failed.
class Keychain final : public IKeychain {
  public:
    explicit Keychain(QString service = defaultService(), QString key = QStringLiteral("kalto"));

    static QString defaultService(); // the bundle identifier

    QCoro::Task<Read> read() override;
    QCoro::Task<Outcome> write(QByteArray data) override;
    QCoro::Task<Outcome> remove() override;

  private:
    QString service_;
    QString key_;
};

} // namespace kalto
