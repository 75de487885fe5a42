/*
 * Runs the openssl command in a temporary folder to make keys and certificates, then reads the PEM
 * files back into Qt's types. Create comes first: it makes the folder, which Run and Load need,
 * and the authority's ca.key and ca.crt, which Issue signs with. Issue and SelfSigned each take a
 * new number from mIssued, write their files under that base name and end in Load. A step that
 * fails ends the whole call, and its message goes up through *error.
 */
#include "tests/support/testcertificates.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

// -nodes leaves the new key unencrypted, so openssl asks for no passphrase and Load can read the
// key without one.
const QStringList kNewKey = {u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:P-256"_s, u"-nodes"_s};

bool WriteText(const QString &path, const QString &text, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0) {
        *error = u"cannot write %1"_s.arg(path);
        return false;
    }
    return true;
}

// A file that cannot be opened reads as empty; Create and Load notice it when no certificate or
// key can be parsed from the result.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString CTestCertificates::Binary()
{
    return QStandardPaths::findExecutable(u"openssl"_s);
}

bool CTestCertificates::Run(const QStringList &arguments, QString *error) const
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // The file names in the arguments, such as ca.key, are relative and resolve in this folder.
    openssl.setWorkingDirectory(mDir->path());
    openssl.start(Binary(), arguments);
    // The wait also fails when openssl could not be started; then there is nothing to kill. After
    // 30 seconds without an end the process still runs, so it is killed before its output is read
    // for the message.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        if (openssl.state() != QProcess::NotRunning) {
            openssl.kill();
            openssl.waitForFinished(5000);
        }
        *error = u"openssl %1 failed: %2"_s.arg(arguments.join(u' '), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

bool CTestCertificates::Create(QString *error)
{
    if (Binary().isEmpty()) {
        *error = u"openssl is not installed (Debian: openssl)"_s;
        return false;
    }
    mDir = std::make_unique<QTemporaryDir>();
    if (!mDir->isValid()) {
        *error = u"no temporary folder: %1"_s.arg(mDir->errorString());
        return false;
    }
    // CA:TRUE and keyCertSign let this certificate sign others; without them a verifier would
    // reject what Issue signs with it.
    if (!Run(QStringList{u"req"_s, u"-x509"_s} + kNewKey
                 + QStringList{u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.crt"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                               u"/CN=Pellomar Test Authority"_s, u"-addext"_s,
                               u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                               u"keyUsage=critical,keyCertSign,cRLSign"_s},
             error))
        return false;
    mAuthority = QSslCertificate::fromData(ReadAll(mDir->filePath(u"ca.crt"_s)), QSsl::Pem);
    if (mAuthority.size() != 1) {
        *error = u"the authority's certificate cannot be read"_s;
        return false;
    }
    return true;
}

std::optional<CTestCertificates::Server> CTestCertificates::Issue(const QString &name,
                                                                  const QStringList &alternativeNames,
                                                                  Validity validity, QString *error)
{
    // Counted up before a step can fail, so no file name or serial comes twice in one object: the
    // first call to Issue on a new object makes server1 with serial 1001, and the number stays
    // used even if that call fails.
    const QString base = u"server%1"_s.arg(++mIssued);
    // No names at all leaves the common name alone to name the server.
    const QString names =
        alternativeNames.isEmpty() ? QString() : u"subjectAltName=%1\n"_s.arg(alternativeNames.join(u','));
    const QString extensions = names + u"basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                       "extendedKeyUsage=serverAuth\n"_s;
    if (!WriteText(mDir->filePath(base + u".ext"_s), extensions, error))
        return std::nullopt;
    if (!Run(QStringList{u"req"_s} + kNewKey
                 + QStringList{u"-keyout"_s, base + u".key"_s, u"-out"_s, base + u".csr"_s, u"-utf8"_s,
                               u"-subj"_s, u"/CN="_s + name},
             error))
        return std::nullopt;
    // -days -1 ends its validity a day before it begins: expired now.
    const QString days = validity == Validity::Expired ? u"-1"_s : u"2"_s;
    if (!Run({u"x509"_s, u"-req"_s, u"-in"_s, base + u".csr"_s, u"-CA"_s, u"ca.crt"_s, u"-CAkey"_s, u"ca.key"_s,
              u"-set_serial"_s, QString::number(1000 + mIssued), u"-days"_s, days, u"-extfile"_s, base + u".ext"_s,
              u"-out"_s, base + u".crt"_s},
             error))
        return std::nullopt;
    // The server sends its certificate and the authority's.
    const QByteArray chain = ReadAll(mDir->filePath(base + u".crt"_s)) + ReadAll(mDir->filePath(u"ca.crt"_s));
    // PEM is ASCII, so the way through QString and back to UTF-8 leaves the bytes unchanged.
    if (!WriteText(mDir->filePath(base + u".pem"_s), QString::fromLatin1(chain), error))
        return std::nullopt;
    return Load(base, error);
}

std::optional<CTestCertificates::Server> CTestCertificates::SelfSigned(const QString &name,
                                                                       const QStringList &alternativeNames,
                                                                       QString *error)
{
    const QString base = u"server%1"_s.arg(++mIssued);
    // With -x509 the certificate is signed by its own key in one step, with no request file. It
    // goes straight to the .pem name that Load reads, so the chain holds this one certificate.
    if (!Run(QStringList{u"req"_s, u"-x509"_s} + kNewKey
                 + QStringList{u"-keyout"_s, base + u".key"_s, u"-out"_s, base + u".pem"_s, u"-days"_s, u"2"_s,
                               u"-subj"_s, u"/CN="_s + name, u"-addext"_s,
                               u"subjectAltName="_s + alternativeNames.join(u',')},
             error))
        return std::nullopt;
    return Load(base, error);
}

std::optional<CTestCertificates::Server> CTestCertificates::Load(const QString &base, QString *error) const
{
    Server server;
    server.certificateFile = mDir->filePath(base + u".pem"_s);
    server.keyFile = mDir->filePath(base + u".key"_s);
    server.chain = QSslCertificate::fromData(ReadAll(server.certificateFile), QSsl::Pem);
    server.key = QSslKey(ReadAll(server.keyFile), QSsl::Ec, QSsl::Pem);
    if (server.chain.isEmpty() || server.key.isNull()) {
        *error = u"the certificate or key of %1 cannot be read"_s.arg(base);
        return std::nullopt;
    }
    return server;
}
