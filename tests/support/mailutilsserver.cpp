/*
 * Runs GNU Mailutils' pop3d on a temporary mailbox. Start() turns the messages' CR LF line ends
 * into LF, delivers them into a maildir, writes a hashed password entry and starts the server with
 * a configuration made for the chosen port; HeldMessages() reverses the line ends when it reads
 * the files back. The folder outlives Stop(), so the mailbox can be read after the server has
 * ended, until the next Start() replaces it. CanRunHere() is a separate question that Start() does
 * not ask.
 */
#include "tests/support/mailutilsserver.h"

#include "tests/support/maildir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A SHA-512 crypt(3) hash, which the server's generic authentication checks.
QByteArray Hash(const QString &password)
{
    static constexpr char kSaltCharacters[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QByteArray salt = "$6$";
    // bounded(64) gives 0 to 63, which covers the 64 characters and leaves out the string's
    // closing zero byte.
    for (int i = 0; i < 16; ++i)
        salt += kSaltCharacters[QRandomGenerator::system()->bounded(64)];
    salt += '$';
    // crypt_data is large, so it goes on the heap; make_unique also zeroes it, as crypt_r needs
    // before its first use.
    auto data = std::make_unique<crypt_data>();
    const char *hash = ::crypt_r(password.toUtf8().constData(), salt.constData(), data.get());
    // On failure crypt_r may return a short string starting with '*' instead of null, so the first
    // character is checked too. The result can point into data, hence the copy before data is
    // freed.
    return hash && hash[0] == '$' ? QByteArray(hash) : QByteArray();
}

bool WriteFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        *error = u"cannot write %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    return true;
}

QString QuotedPath(const QString &path)
{
    return u'"' + path + u'"';
}

} // namespace

CMailutilsServer::~CMailutilsServer()
{
    Stop();
}

QString CMailutilsServer::Binary()
{
    // Other servers install a program of the same name: only one that says
    // it is Mailutils' will do. Asked once per process.
    static const QString found = [] {
        QString candidate = QStandardPaths::findExecutable(u"pop3d"_s);
        if (candidate.isEmpty())
            candidate = QStandardPaths::findExecutable(u"pop3d"_s, {u"/usr/sbin"_s, u"/usr/local/sbin"_s});
        // An empty result is remembered as well, so a pop3d installed while the process runs is
        // not noticed.
        if (candidate.isEmpty())
            return QString();
        QProcess version;
        version.start(candidate, {u"--version"_s});
        // A program that does not answer within ten seconds counts as not installed; it is killed
        // and given a second to end, so that it does not linger.
        if (!version.waitForFinished(10'000)) {
            version.kill();
            version.waitForFinished(1000);
            return QString();
        }
        return version.readAllStandardOutput().contains("GNU Mailutils") ? candidate : QString();
    }();
    return found;
}

bool CMailutilsServer::CanRunHere(QString *why)
{
    if (::geteuid() == 0)
        return true;
    const group *mail = ::getgrnam("mail");
    // Only the real and effective group count: having mail among the supplementary groups is not
    // enough. Where no such group exists, only root passes.
    if (mail && (mail->gr_gid == ::getgid() || mail->gr_gid == ::getegid()))
        return true;
    *why = u"pop3d must set its group to \"mail\", which only root or a process of that group can do"_s;
    return false;
}

// INBOX has to lie directly in the home folder that the password entry names, since the server
// looks for the mailbox there.
QString CMailutilsServer::Maildir() const
{
    return mDir ? mDir->path() + u"/home/INBOX"_s : QString();
}

bool CMailutilsServer::Start(const QList<QByteArray> &messages, QString *error)
{
    Stop();
    const QString binary = Binary();
    if (binary.isEmpty()) {
        *error = u"GNU Mailutils' pop3d is not installed (Debian: mailutils-pop3d)"_s;
        return false;
    }

    QList<QByteArray> stored;
    stored.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QByteArray &message = messages[i];
        // A bare LF is refused because the conversion could not be undone: "a\nb" would be read
        // back as "a\r\nb". For that text as the first message, the error names message 1, byte 1.
        // The check comes before the new folder is made.
        for (qsizetype at = message.indexOf('\n'); at >= 0; at = message.indexOf('\n', at + 1)) {
            if (at == 0 || message[at - 1] != '\r') {
                *error = u"message %1 has a line feed without CR at byte %2"_s.arg(i + 1).arg(at);
                return false;
            }
        }
        // The replacement works on a copy, so the caller's messages keep their CR LF.
        stored.append(QByteArray(message).replace("\r\n", "\n"));
    }

    mDir = CServerProcess::MakeFolder(u"pellomar-pop3d"_s, {u"/passwd"_s, u"/locks"_s}, error);
    if (!mDir)
        return false;
    const QString dir = mDir->path();

    // As root the mail belongs to nobody, as it would to a mail user; a
    // normal user keeps it.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    TestMaildir::DeliveryOptions delivery;
    // The server's mail user is then nobody, and the same IDs go to the files and to the password
    // entry; if they differed, the server could not work on the mailbox.
    if (uid == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody) {
            *error = u"the user nobody does not exist"_s;
            return false;
        }
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        delivery.uid = uid;
        delivery.gid = gid;
    }
    const QString home = dir + u"/home"_s;
    // Made in this order so that home gets its owner too, instead of being created as a mere
    // parent of INBOX.
    if (!TestMaildir::Create(home, delivery, error) || !TestMaildir::Create(Maildir(), delivery, error)
        || !TestMaildir::Deliver(Maildir(), stored, delivery, error))
        return false;

    // The user "demo" of the virtual domain pellomar.test, whose mailbox is
    // <home>/INBOX.
    mPassword = QString::number(QRandomGenerator::system()->generate64(), 36)
              + QString::number(QRandomGenerator::system()->generate64(), 36);
    const QByteArray hash = Hash(mPassword);
    if (hash.isEmpty()) {
        *error = u"crypt(3) made no SHA-512 hash"_s;
        return false;
    }
    // The fields are name, hash, UID, GID, an empty comment, home and empty ends. The hash has no
    // colon of its own: its salt is drawn from letters, digits, dot and slash.
    const QByteArray entry = "demo:" + hash + ':' + QByteArray::number(uid) + ':' + QByteArray::number(gid)
                           + "::" + QFile::encodeName(home) + "::\n";
    // The folder must be the one given as passwd-dir below, and the file's name is the domain.
    if (!WriteFile(dir + u"/passwd/pellomar.test"_s, entry, error))
        return false;

    const QString configPath = dir + u"/pop3d.conf"_s;
    CServerProcess::Launch launch;
    launch.name = u"pop3d"_s;
    launch.program = binary;
    launch.arguments = {u"--no-site-config"_s, u"--config-file="_s + configPath};
    launch.outputFile = dir + u"/pop3d.out"_s;
    // Writes the configuration for the port it is given. "foreground true" keeps the daemon in the
    // process started here, and the PID file and locks stay inside the temporary folder. The
    // lambda refers to locals of Start(), so it must not be called after Start() returns.
    launch.configure = [&](quint16 port, QString *why) {
        const QString config = uR"(# Written by the test harness; the site-wide configuration is not read.
logging { syslog false; }
auth { authentication clear; authentication generic; authorization clear; authorization virtdomain; }
virtdomain { passwd-dir %1; }
mandatory-locking { enable true; lock-directory %2; }
mode daemon;
foreground true;
pidfile %3;
server 127.0.0.1:%4 { };
)"_s.arg(QuotedPath(dir + u"/passwd"_s), QuotedPath(dir + u"/locks"_s), QuotedPath(dir + u"/pop3d.pid"_s))
                                   .arg(port);
        return WriteFile(configPath, config.toUtf8(), why);
    };
    // What GNU Mailutils 3.15's pop3d says when its port is taken.
    launch.portTaken = [](quint16 port) {
        return u"cannot open connection on inet://127.0.0.1:%1: Address already in use"_s.arg(port);
    };
    return mProcess.StartOnFreePort(launch, &mPort, error);
}

void CMailutilsServer::Stop()
{
    mProcess.Stop();
}

QList<QByteArray> CMailutilsServer::HeldMessages() const
{
    if (!mDir)
        return {};
    QList<QByteArray> messages = TestMaildir::Read(Maildir());
    // The stored files have LF alone, as Start() made sure, so each LF becomes exactly one CR LF
    // and the result compares with the messages given.
    for (QByteArray &message : messages)
        message.replace("\n", "\r\n");
    return messages;
}
