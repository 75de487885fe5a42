#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// Certificates made for one test by the openssl command, in a temporary
// folder: an authority that only the test trusts, and server certificates.
class CTestCertificates
{
public:
    struct Server {
        QString certificateFile; // PEM: the server's certificate, then the authority's
        QString keyFile;         // PEM, unencrypted
        QList<QSslCertificate> chain;
        QSslKey key;
    };
    enum class Validity { Current, Expired };

    // Where the openssl command is, or empty when it is not installed.
    [[nodiscard]] static QString Binary();

    // Makes the authority. False, with *error set, when it could not.
    [[nodiscard]] bool Create(QString *error);
    [[nodiscard]] QList<QSslCertificate> Authority() const { return mAuthority; }

    // A certificate for the given subject alternative names ("DNS:localhost",
    // "IP:127.0.0.1"), signed by the authority, or self-signed; its common
    // name is name (UTF-8, any characters), and the authority's may have
    // no alternative names at all.
    [[nodiscard]] std::optional<Server> Issue(const QString &name, const QStringList &alternativeNames,
                                              Validity validity, QString *error);
    [[nodiscard]] std::optional<Server> SelfSigned(const QString &name, const QStringList &alternativeNames,
                                                   QString *error);

private:
    [[nodiscard]] bool Run(const QStringList &arguments, QString *error) const;
    [[nodiscard]] std::optional<Server> Load(const QString &base, QString *error) const;

    std::unique_ptr<QTemporaryDir> mDir;
    QList<QSslCertificate> mAuthority;
    int mIssued = 0;
};
