/*
 * Writes messages as maildir files and reads them back in delivery order. The order rests on the
 * file names: Deliver() puts a rising stamp in front, and Files() sorts by it across new/ and
 * cur/, so a message keeps its place when a server moves it. Create() has to come before
 * Deliver(), which does not make folders.
 */
#include "tests/support/maildir.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace TestMaildir {

namespace {

constexpr qint64 kFirstStamp = 1000000000;

QString SystemError(const QString &what, const QString &path)
{
    return u"%1 %2: %3"_s.arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

bool Own(const QByteArray &path, const DeliveryOptions &options, QString *error)
{
    if (!options.uid && !options.gid)
        return true;
    // An id of -1 tells chown() to leave that one as it is, so the user or the group can be set
    // alone.
    if (::chown(path.constData(), options.uid ? *options.uid : static_cast<uid_t>(-1),
                options.gid ? *options.gid : static_cast<gid_t>(-1))
        != 0) {
        *error = SystemError(u"chown"_s, QFile::decodeName(path));
        return false;
    }
    return true;
}

// The size a POP3 server gives for the message: every line end as CR LF.
qsizetype CrLfSize(const QByteArray &message)
{
    qsizetype size = message.size();
    for (qsizetype i = 0; i < message.size(); ++i) {
        // Only a line feed without a carriage return before it adds a byte: "a\nb\r\n" has 5 bytes
        // and gives 6.
        if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r'))
            ++size;
    }
    return size;
}

bool WriteAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            // A signal came before anything was written, so the same bytes are tried again; a
            // short write just moves data on.
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

bool Create(const QString &dir, const DeliveryOptions &options, QString *error)
{
    for (const QString &path : {dir, dir + u"/new"_s, dir + u"/cur"_s, dir + u"/tmp"_s}) {
        if (!QDir().mkpath(path)) {
            *error = u"cannot make %1"_s.arg(path);
            return false;
        }
        if (!Own(QFile::encodeName(path), options, error))
            return false;
    }
    return true;
}

bool Deliver(const QString &dir, const QList<QByteArray> &messages, const DeliveryOptions &options, QString *error)
{
    const QString newDir = dir + u"/new/"_s;
    const qint64 pid = ::getpid();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QByteArray &message = messages[i];
        const qsizetype index = options.delivered + i;
        // For index 2, process 77 and the message "a\nb" the name is 1000000002.M2P77.pellomar,
        // with ,S=3,W=4 added when sizes are asked for.
        QString name = u"%1.M%2P%3.pellomar"_s.arg(kFirstStamp + index).arg(index).arg(pid);
        if (options.sizesInName)
            name += u",S=%1,W=%2"_s.arg(message.size()).arg(CrLfSize(message));
        const QByteArray path = QFile::encodeName(newDir + name);
        // O_EXCL makes a name that already exists an error instead of overwriting that message.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            *error = SystemError(u"cannot create"_s, newDir + name);
            return false;
        }
        bool ok = WriteAll(fd, message) && (!options.sync || ::fsync(fd) == 0);
        // The text is built from errno, so it must come before close(), which may change it.
        if (!ok)
            *error = SystemError(u"cannot write"_s, newDir + name);
        if (ok && (options.uid || options.gid))
            ok = Own(path, options, error);
        ::close(fd);
        if (!ok)
            return false;
    }
    // Syncing the files does not cover their names, which belong to the folder, so that is synced
    // once after the last file.
    if (options.sync) {
        const int fd = ::open(QFile::encodeName(newDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    return true;
}

namespace {

// The files in new/ and cur/, in delivery order. Servers rename files
// (flags after ":2,", sizes, their own tags after the base name) but keep
// the time stamp in front.
QStringList Files(const QString &dir)
{
    std::vector<std::pair<qint64, QString>> files;
    for (const QString &sub : {u"/new"_s, u"/cur"_s}) {
        const QDir folder(dir + sub);
        const QStringList names = folder.entryList(QDir::Files | QDir::NoDotAndDotDot);
        for (const QString &name : names)
            files.emplace_back(name.section(u'.', 0, 0).toLongLong(), folder.filePath(name));
    }
    // Pairs compare by stamp first, so 1000000000 in cur/ comes before 1000000001 in new/.
    std::sort(files.begin(), files.end());
    QStringList paths;
    paths.reserve(static_cast<qsizetype>(files.size()));
    for (const auto &file : files)
        paths.append(file.second);
    return paths;
}

} // namespace

QList<QByteArray> Read(const QString &dir)
{
    QList<QByteArray> messages;
    for (const QString &path : Files(dir)) {
        QFile in(path);
        // An unreadable file still gets an empty entry, so positions here match those of FileAt().
        messages.append(in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray());
    }
    return messages;
}

QString FileAt(const QString &dir, qsizetype index)
{
    // An index out of range gives an empty string, which callers take as no such message.
    return Files(dir).value(index);
}

} // namespace TestMaildir
