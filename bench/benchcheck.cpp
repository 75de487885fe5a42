/*
 * Turns the benchmark clients' command line into options, sets up the TCP client from them and
 * judges what a check left in the message collection. Parse comes first, and its Options feed
 * Configure before a check starts. For a second check, StagedCount has to run before
 * DeliverStaged, which empties the staging directory. Compare then fills a Verdict, which Fields
 * prints as part of the figures line.
 */
#include "bench/benchcheck.h"

#include "retrieval/cqttcpclient.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QHash>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace BenchCheck {

std::optional<Options> Parse(const QStringList &arguments, QString *error)
{
    QCommandLineParser parser;
    const QCommandLineOption caOption(u"ca"_s, u"Trust only the authorities in this PEM file."_s, u"file"_s);
    const QCommandLineOption remoteOption(u"remote"_s, u"The peer counts as another machine."_s);
    const QCommandLineOption expectOption(u"expect"_s, u"The mailbox's digest, to compare with."_s, u"file"_s);
    const QCommandLineOption secondOption(u"second-check"_s, u"Check twice, delivering MAILDIR/tmp between."_s,
                                          u"maildir"_s);
    parser.addOptions({caOption, remoteOption, expectOption, secondOption});
    parser.addPositionalArgument(u"host"_s, u"The host field's text."_s);
    parser.addPositionalArgument(u"port"_s, u"The server's port."_s);
    parser.addPositionalArgument(u"user"_s, u"The user name."_s);
    parser.addPositionalArgument(u"password"_s, u"The password."_s);
    const QString usage =
        u"usage: HOST PORT USER PASSWORD [--ca FILE] [--remote] [--expect FILE] [--second-check MAILDIR]"_s;
    // parse() reports a bad option by returning false instead of ending the process, so the caller
    // chooses the exit code. It skips the first argument as the program's name.
    if (!parser.parse(arguments)) {
        *error = parser.errorText() + u'\n' + usage;
        return std::nullopt;
    }
    const QStringList positional = parser.positionalArguments();
    bool portOk = false;
    // The size test guards positional[1]. The range is checked before the cast to quint16, which
    // would turn 70000 into 4464.
    const uint port = positional.size() == 4 ? positional[1].toUInt(&portOk) : 0;
    if (positional.size() != 4 || !portOk || port == 0 || port > 65535) {
        *error = usage;
        return std::nullopt;
    }
    Options options;
    options.host = positional[0];
    options.port = static_cast<quint16>(port);
    options.user = positional[2];
    options.password = positional[3];
    options.remote = parser.isSet(remoteOption);
    if (parser.isSet(expectOption)) {
        auto expected = MailboxDigest::Read(parser.value(expectOption), error);
        if (!expected)
            return std::nullopt;
        options.expected = std::move(*expected);
    }
    options.secondCheckMaildir = parser.value(secondOption);
    // Without --ca, authorities stays unset, which differs from an empty list; a file that yields
    // no certificate is an error.
    if (parser.isSet(caOption)) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(parser.value(caOption));
        if (authorities.isEmpty()) {
            *error = u"no certificate in %1"_s.arg(parser.value(caOption));
            return std::nullopt;
        }
        options.authorities = authorities;
    }
    return options;
}

void Configure(CQtTcpClient &client, const Options &options)
{
    client.SetPortOverride(options.port);
    client.SetTrustOverride(options.authorities);
    if (options.remote)
        client.SetLoopbackOverride(false);
}

// Uses the same filter as DeliverStaged, so the count taken beforehand matches the files moved.
// With 10 messages expected and 3 staged, the first check is compared with the first 7.
int StagedCount(const QString &maildir)
{
    return static_cast<int>(QDir(maildir + u"/tmp"_s).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
}

// Moves one file at a time in name order. A failure stops the loop, and files already moved stay
// in new/.
std::optional<int> DeliverStaged(const QString &maildir, QString *error)
{
    const QDir staged(maildir + u"/tmp"_s);
    const QStringList names = staged.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QByteArray from = QFile::encodeName(staged.filePath(name));
        const QByteArray to = QFile::encodeName(maildir + u"/new/"_s + name);
        if (::rename(from.constData(), to.constData()) != 0) {
            *error = u"cannot move %1 into new/: %2"_s.arg(name, QString::fromLocal8Bit(std::strerror(errno)));
            return std::nullopt;
        }
    }
    return static_cast<int>(names.size());
}

QString Verdict::Fields(const QString &prefix) const
{
    // The first arg() replaces every %1 with the prefix; each later call fills the lowest marker
    // left, so the calls must keep this order.
    return u"%1announced=%2 %1expected=%3 %1held=%4 %1found=%5 %1in_place=%6 %1first_wrong=%7"_s.arg(prefix)
        .arg(announced)
        .arg(expected)
        .arg(held)
        .arg(found)
        .arg(inPlace)
        .arg(firstWrong);
}

QString OneLine(QString text)
{
    text.replace(u'\r', u' ').replace(u'\n', u' ').replace(u'"', u'\'');
    return text;
}

// Judges each message by position and, separately, by presence anywhere. For a mailbox A, B, C and
// a collection A, C: inPlace is 1, found is 2 and firstWrong is 2.
Verdict Compare(const CMessages &messages, std::int32_t announced, std::span<const MailboxDigest::Entry> expected)
{
    Verdict verdict;
    verdict.announced = announced;
    verdict.expected = static_cast<std::int32_t>(expected.size());
    verdict.held = messages.Count();
    // Each of the mailbox's messages by its digest: how often the mailbox has it.
    QHash<std::uint64_t, int> wanted;
    for (const MailboxDigest::Entry &entry : expected)
        ++wanted[entry.hash ^ static_cast<std::uint64_t>(entry.size)];
    std::int32_t position = 0;
    for (const CMessagePtr &message : messages) {
        ++position;
        const MailboxDigest::Entry entry = MailboxDigest::Of(message->RawBytes());
        // The position test comes first because the collection may be longer than the mailbox;
        // surplus messages count as out of place.
        const bool inPlace = position <= verdict.expected && entry == expected[static_cast<std::size_t>(position - 1)];
        if (inPlace)
            ++verdict.inPlace;
        else if (verdict.firstWrong == 0)
            verdict.firstWrong = position;
        const auto it = wanted.find(entry.hash ^ static_cast<std::uint64_t>(entry.size));
        if (it != wanted.end() && it.value() > 0) {
            // Each match uses up one copy: three held copies of a message the mailbox has twice
            // add only 2 to found.
            --it.value();
            ++verdict.found;
        }
    }
    // A collection that is right but too short goes wrong at the first missing position: 3 held of
    // 5 gives 4.
    if (verdict.firstWrong == 0 && verdict.held < verdict.expected)
        verdict.firstWrong = verdict.held + 1;
    return verdict;
}

} // namespace BenchCheck
