/*
 * Gives a test its own Dovecot: Start() chooses the accounts, makes a temporary folder, fills a
 * maildir there, writes the password file and hands the launch to CServerProcess. The order
 * matters, since the mail files and the password entry need the accounts' ids, and the
 * configuration needs a port that is known only during the launch. mDir is the state most methods
 * share: while it is null there is no mailbox and no log to read. Later deliveries go straight
 * into the maildir on disk, with the options and the running count that Start() kept.
 */
#include "tests/support/dovecotserver.h"

#include "tests/support/maildir.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Who the server's processes and the mail files run as.
struct Identity {
    QString internalUser;  // Dovecot's own unprivileged processes
    QString internalGroup;
    QString loginUser;     // the login processes that face the client
    uid_t mailUid = 0;     // the mail user's processes and files
    gid_t mailGid = 0;
};

// Chooses by the effective user, since that decides whether Dovecot can change accounts at all. A
// normal user gets one account for every role, so the mail files belong to whoever runs the test.
// On failure *error is set and the caller must not use identity, which may still be empty.
bool FindIdentity(Identity &identity, QString *error)
{
    if (::geteuid() != 0) {
        // A normal user: every process runs as that user; Dovecot cannot
        // change to anyone else.
        const passwd *user = ::getpwuid(::geteuid());
        const group *userGroup = ::getgrgid(::getegid());
        if (!user || !userGroup) {
            *error = u"the current user or group has no name"_s;
            return false;
        }
        identity.internalUser = QString::fromLocal8Bit(user->pw_name);
        identity.internalGroup = QString::fromLocal8Bit(userGroup->gr_name);
        identity.loginUser = identity.internalUser;
        identity.mailUid = ::geteuid();
        identity.mailGid = ::getegid();
        return true;
    }
    // Root: Dovecot's packaged users for its own processes; the mail user
    // must not be root (Dovecot refuses UID 0), so it is nobody.
    const passwd *internal = ::getpwnam("dovecot");
    const passwd *login = ::getpwnam("dovenull");
    const passwd *nobody = ::getpwnam("nobody");
    if (!internal || !login || !nobody) {
        *error = u"the users dovecot, dovenull and nobody must exist (they come with dovecot-core)"_s;
        return false;
    }
    const group *internalGroup = ::getgrgid(internal->pw_gid);
    if (!internalGroup) {
        *error = u"the dovecot user's group has no name"_s;
        return false;
    }
    identity.internalUser = u"dovecot"_s;
    identity.internalGroup = QString::fromLocal8Bit(internalGroup->gr_name);
    identity.loginUser = u"dovenull"_s;
    identity.mailUid = nobody->pw_uid;
    identity.mailGid = nobody->pw_gid;
    return true;
}

// Builds the whole configuration text for one port. The first two arg() calls fill %1 and %2, and
// the last fills %3 to %9 in one pass, so the order of its seven values must follow the numbers.
// With a certificate and no startTls, %7 is pop3s, %8 adds ssl = yes to that listener and %9 turns
// pop3 off; with startTls, or with no certificate, %7 is pop3, %8 is empty and pop3s is off.
QString Config(const QString &dir, quint16 port, const Identity &identity, const CDovecotServer::Options &options)
{
    // Both files are needed: with only one of them set the server runs with ssl = no, and startTls
    // then changes nothing.
    const bool certificate = !options.tlsCertificateFile.isEmpty() && !options.tlsKeyFile.isEmpty();
    // TLS from the first byte on the one listener, or STLS offered on a plain one.
    const bool tls = certificate && !options.startTls;
    // Nothing comes from the system's configuration: this file is all there is.
    QString config =
        uR"(# Written by the test harness; nothing is included from elsewhere.
protocols = pop3
listen = 127.0.0.1
base_dir = %1/run
state_dir = %1/state
instance_name = pellomar-test-%2
log_path = %1/dovecot.log
auth_verbose = yes
%6
default_internal_user = %3
default_internal_group = %4
default_login_user = %5
first_valid_uid = 1
first_valid_gid = 1
mail_location = maildir:~/Maildir
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u %1/passwd
}
userdb {
  driver = passwd-file
  args = username_format=%u %1/passwd
}
# Dovecot has a plain listener "pop3" (port 110) and a TLS one "pop3s" (995)
# by default: the one used gets the harness's own port, and the other port
# 0, which turns it off.
service pop3-login {
  inet_listener %7 {
    address = 127.0.0.1
    port = %2
%8  }
  inet_listener %9 {
    port = 0
  }
}
)"_s.arg(dir)
            .arg(port)
            .arg(identity.internalUser, identity.internalGroup, identity.loginUser,
                 certificate
                     ? (tls ? u"ssl = required"_s : u"ssl = yes"_s)
                           + u"\nssl_cert = <%1\nssl_key = <%2"_s.arg(options.tlsCertificateFile, options.tlsKeyFile)
                     : u"ssl = no"_s,
                 tls ? u"pop3s"_s : u"pop3"_s, tls ? u"    ssl = yes\n"_s : QString(), tls ? u"pop3"_s : u"pop3s"_s);
    if (::geteuid() != 0) {
        // chroot needs root.
        config += uR"(service pop3-login {
  chroot =
}
service imap-login {
  chroot =
}
service anvil {
  chroot =
}
)"_s;
    }
    if (options.strict) {
        config += uR"(# The strictest settings for POP3 clients.
disable_plaintext_auth = yes
auth_mechanisms = plain
pop3_lock_session = yes
pop3_uidl_duplicates = rename
pop3_fast_size_lookups = no
pop3_no_flag_updates = no
pop3_client_workarounds =
mail_fsync = always
maildir_stat_dirs = yes
maildir_very_dirty_syncs = no
maildir_broken_filename_sizes = no
)"_s;
    }
    return config;
}

// Replaces the file's whole content, so writing it again for another port leaves nothing of the
// earlier text. A short write counts as a failure. The file is closed, and its buffer written out,
// on return, before a server process is started to read it.
bool WriteFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !file.setPermissions(permissions)) {
        *error = u"cannot write %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

CDovecotServer::CDovecotServer() = default;

// Stop() runs before any member is destroyed, so the server has been told to end while its folder,
// held by mDir, still exists.
CDovecotServer::~CDovecotServer()
{
    Stop();
}

QString CDovecotServer::Binary()
{
    QString found = QStandardPaths::findExecutable(u"dovecot"_s);
    // A normal user's PATH often lacks the sbin folders, where the packages put the server, so
    // those are searched second.
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(u"dovecot"_s, {u"/usr/sbin"_s, u"/usr/local/sbin"_s, u"/sbin"_s});
    return found;
}

// The path has to agree with two other places: the home in the password entry and mail_location,
// which is ~/Maildir. It is empty until Start() has made the folder, and stays valid after Stop().
QString CDovecotServer::Maildir() const
{
    return mDir ? mDir->path() + u"/home/Maildir"_s : QString();
}

bool CDovecotServer::Start(const QList<QByteArray> &messages, QString *error, Options options)
{
    // An earlier server must be stopped before mDir is assigned below, because that lets go of the
    // folder it works in.
    Stop();
    const QString binary = Binary();
    if (binary.isEmpty()) {
        *error = u"dovecot is not installed (Debian: dovecot-core, dovecot-pop3d)"_s;
        return false;
    }
    Identity identity;
    if (!FindIdentity(identity, error))
        return false;

    // Dovecot's processes that are not root must pass through the folder.
    mDir = CServerProcess::MakeFolder(u"pellomar-dovecot"_s, {u"/run"_s, u"/state"_s}, error);
    if (!mDir)
        return false;
    const QString dir = mDir->path();

    TestMaildir::DeliveryOptions delivery;
    delivery.sizesInName = !options.strict;
    delivery.sync = options.strict;
    // Files made by root would belong to root, and the mail processes, which run as another
    // account, could not move or delete them. A normal user's files already have the right owner,
    // so the ids stay unset.
    if (::geteuid() == 0) {
        delivery.uid = identity.mailUid;
        delivery.gid = identity.mailGid;
    }
    const QString home = dir + u"/home"_s;
    // The home is made first and by Create() too, so that it is handed to the mail user; mkpath()
    // for the maildir alone would leave it with root. The new, cur and tmp folders this adds to
    // the home itself are not the mailbox.
    if (!TestMaildir::Create(home, delivery, error) || !TestMaildir::Create(Maildir(), delivery, error)
        || !TestMaildir::Deliver(Maildir(), messages, delivery, error))
        return false;
    // Kept so that Deliver() writes later files with the same owner, naming and syncing, and
    // numbers them after these.
    mDelivery = delivery;
    mDelivered = messages.size();

    // Base 36 gives only digits and lower-case letters, so the password cannot contain the colon
    // that separates the fields of the entry below.
    mPassword = QString::number(QRandomGenerator::system()->generate64(), 36)
              + QString::number(QRandomGenerator::system()->generate64(), 36);
    // The fields are user, password, uid, gid, an empty comment, home, then an empty shell and
    // empty extra fields. For ids 1000 and 1000 the line reads demo:{PLAIN}...:1000:1000::<home>::
    // and the empty fields must stay, or the home would be read from the wrong place.
    const QByteArray entry = u"demo:{PLAIN}%1:%2:%3::%4::\n"_s.arg(mPassword)
                                  .arg(identity.mailUid)
                                  .arg(identity.mailGid)
                                  .arg(home)
                                  .toUtf8();
    // Read by the auth processes, which run as root or as Dovecot's own user.
    if (!WriteFile(dir + u"/passwd"_s, entry, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup, error))
        return false;
    if (::geteuid() == 0) {
        // The account is known to exist here, as FindIdentity() fails for root without it. The
        // group is what lets Dovecot's own user read the file, which gives others no access.
        const passwd *internal = ::getpwnam("dovecot");
        if (::chown(QFile::encodeName(dir + u"/passwd"_s).constData(), 0, internal->pw_gid) != 0) {
            *error = u"cannot give the password file to the dovecot group"_s;
            return false;
        }
    }

    const QString configPath = dir + u"/dovecot.conf"_s;
    CServerProcess::Launch launch;
    launch.name = u"dovecot"_s;
    launch.program = binary;
    // With -F Dovecot stays in the foreground, so the process started here is the server itself
    // and its PID is the one to stop.
    launch.arguments = {u"-F"_s, u"-c"_s, configPath};
    launch.outputFile = dir + u"/dovecot.out"_s;
    launch.logFiles = {dir + u"/dovecot.log"_s};
    // Called with the port to try, and writes the configuration for it. It captures locals by
    // reference, so it must not be called after Start() has returned.
    launch.configure = [&](quint16 port, QString *why) {
        return WriteFile(configPath, Config(dir, port, identity, options).toUtf8(),
                         QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, why);
    };
    launch.portTaken = [](quint16 port) { return DovecotLog::PortTaken(port); };
    return mProcess.StartOnFreePort(launch, &mPort, error);
}

// Only the process ends: the folder, the password and the count stay, so Log() and HeldMessages()
// still answer afterwards.
void CDovecotServer::Stop()
{
    mProcess.Stop();
}

bool CDovecotServer::Deliver(const QList<QByteArray> &messages, QString *error)
{
    if (!mDir) {
        *error = u"the server has not started"_s;
        return false;
    }
    TestMaildir::DeliveryOptions delivery = mDelivery;
    // Numbering goes on where it stopped: after a start with 3 messages the first one delivered
    // here has index 3, and so sorts behind them.
    delivery.delivered = mDelivered;
    if (!TestMaildir::Deliver(Maildir(), messages, delivery, error))
        return false;
    mDelivered += messages.size();
    return true;
}

// The index counts the files held now, so after removing 0 the next message becomes 0. mDelivered
// is not lowered, which keeps later names from reusing a stamp. An index out of range gives an
// empty path and so false; the error text counts from 1.
bool CDovecotServer::Remove(qsizetype index, QString *error)
{
    const QString file = mDir ? TestMaildir::FileAt(Maildir(), index) : QString();
    if (file.isEmpty() || !QFile::remove(file)) {
        *error = u"cannot remove message %1 of the mailbox"_s.arg(index + 1);
        return false;
    }
    return true;
}

QList<QByteArray> CDovecotServer::HeldMessages() const
{
    return mDir ? TestMaildir::Read(Maildir()) : QList<QByteArray>();
}

QByteArray CDovecotServer::Log() const
{
    if (!mDir)
        return {};
    QFile log(mDir->filePath(u"dovecot.log"_s));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

double CDovecotServer::CpuSeconds() const
{
    return mProcess.CpuSeconds();
}
