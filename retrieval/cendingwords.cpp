/*
 * Turns the facts of how a check ended into what the user is shown: a status line, the text of a
 * box, its title and its icon. EndingWords branches on the ending and fills one CEndingWords,
 * handing failures of the encryption to TlsWords and StlsWords; the smaller functions each build a
 * sentence from the same facts. ReadResponseCode sorts the bracketed code of a server's reply into
 * the kinds that ReasonSentence explains. No state is kept between calls, so the words depend on
 * the arguments alone.
 */
#include "retrieval/cendingwords.h"

#include "retrieval/ccertificatenames.h"
#include "retrieval/cpasswordmask.h"
#include "retrieval/cpop3replyreader.h"
#include "retrieval/ctcpclient.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

const QString kSecureTitle = u"Secure Connection Error"_s;
// True only of an ending before USER went out. Endings that can also come later use
// NothingMoreSent, which looks at loginSent.
const QString kNothingSent = u"Neither your user name nor your password was sent."_s;

// Names what the server still owed, as a phrase that fits into a sentence such as "closed the
// connection before it sent %1". The switch has no default, so a compiler can warn when a new
// Awaited value lacks its words.
QString AwaitedReply(const CEndingFacts &facts)
{
    switch (facts.awaited) {
    case Awaited::Connection:
        return u"the connection"_s;
    case Awaited::Greeting:
        return u"its greeting"_s;
    case Awaited::Handshake:
        return u"its part of the TLS handshake"_s;
    case Awaited::Capa:
        return u"the reply to CAPA"_s;
    case Awaited::Stls:
        return u"the reply to STLS"_s;
    case Awaited::Utf8:
        return u"the reply to UTF8"_s;
    case Awaited::User:
        return u"the reply to USER"_s;
    case Awaited::Pass:
        return u"the reply to PASS"_s;
    case Awaited::Stat:
        return u"the reply to STAT"_s;
    case Awaited::Uidl:
        return u"the reply to UIDL"_s;
    case Awaited::List:
        return u"the reply to LIST"_s;
    case Awaited::Retr:
        // One arg() call fills both places of %1: message 3 of 10 gives "message 3 of 10 (RETR
        // 3)".
        return u"message %1 of %2 (RETR %1)"_s.arg(facts.currentMessage).arg(facts.messageCount);
    case Awaited::Quit:
        return u"the reply to QUIT"_s;
    }
    return {};
}

// Which messages could not be retrieved, for the box at the end: those
// named, and how many more there were.
QString UnretrievedSentence(const CEndingFacts &facts)
{
    // The count may exceed the numbers listed, as only the first few are recorded. 4 alone gives
    // "Message 4"; 4, 7 and 9 with a count of 3 give "Messages 4, 7 and 9"; five numbers with a
    // count of 8 end in "and 3 more". The count must be above 0, which EndingWords checks before
    // it calls: with 0 and no numbers, first(count - 1) would ask for -1 elements.
    const std::int32_t count = facts.unretrievedCount;
    QStringList numbers;
    for (const std::int32_t number : facts.unretrieved)
        numbers << QString::number(number);
    QString named;
    if (count == 1 && numbers.size() == 1)
        named = u"Message "_s + numbers[0];
    else if (count == numbers.size())
        named = u"Messages "_s + numbers.first(count - 1).join(u", "_s) + u" and "_s + numbers.last();
    else
        named = u"Messages "_s + numbers.join(u", "_s) + u" and %1 more"_s.arg(count - numbers.size());
    // When not one message could be retrieved there are no others to speak of, and the sentence
    // just ends.
    const bool others = count < facts.messageCount;
    return u"%1 of %2 could not be retrieved%3"_s.arg(named)
        .arg(facts.messageCount)
        .arg(others ? u"; the others are listed."_s : u"."_s);
}

// Whether an error reply refuses a login because the connection is in the
// clear, as Dovecot's "-ERR [AUTH] Plaintext authentication disallowed on
// non-secure (SSL/TLS) connections." does. Only a reply that says so, with
// no code or [AUTH], on a connection that is not encrypted, counts.
bool RefusesCleartext(const QString &reply, ResponseCode code, bool encrypted)
{
    // Any other code already gives the server's reason, so words about TLS in such a reply are not
    // taken for the cause.
    if (encrypted || (code != ResponseCode::Auth && code != ResponseCode::None))
        return false;
    // The word boundaries keep "ssl" from matching inside "hassle". They also mean that "encrypt"
    // is not found inside "unencrypted", which is why that word is listed by itself. Static, so
    // that the pattern is built once.
    static const QRegularExpression kSaysSo(
        u"\\b(plain[ -]?text|clear[ -]?text|non-secure|insecure|ssl|tls|stls|starttls|encrypt\\w*|unencrypted)\\b"_s,
        QRegularExpression::CaseInsensitiveOption);
    return kSaysSo.match(reply).hasMatch();
}

// One plain sentence on what an error reply's reason code means; empty
// when it has none that is known.
QString ReasonSentence(const CEndingFacts &facts, const QString &reply, ResponseCode code)
{
    // Reason codes are for error replies; a "+" reply that cannot be read
    // has none.
    if (!reply.startsWith(u'-'))
        return {};
    // Comes before the switch because such a refusal may carry [AUTH]: the user would otherwise be
    // told to check a password that may well be right. It also gives advice for a reply with no
    // code at all, which the switch has none for.
    if (RefusesCleartext(reply, code, facts.encrypted))
        return u"This server takes a password only over an encrypted connection. Type pop3s://%1."_s.arg(
            TypedHost(facts.host));
    switch (code) {
    case ResponseCode::Auth:
        return u"The server refused this user name or password. Check both; if your provider gives app "
               "passwords, use one."_s;
    case ResponseCode::InUse:
        return u"Another program is reading this mailbox. Try again when it is done."_s;
    case ResponseCode::LoginDelay:
        return u"This server allows a login only every so often. Try again later."_s;
    case ResponseCode::SysTemp:
        return u"The server has a temporary problem. Try again later."_s;
    case ResponseCode::SysPerm:
        return u"The server has a problem that will not go away by itself. Tell your mail provider."_s;
    // No advice fits these, so the empty result makes ReplyBox show the server's reply by itself.
    case ResponseCode::None:
    case ResponseCode::Other:
        break;
    }
    return {};
}

// A box of the server's reply, and the sentence that follows it on a line
// of its own, also after a reply that was cut before its line break.
QString ReplyBox(const QString &reply, const QString &sentence)
{
    // Joined with + rather than put in by arg(), so that a "%1" within the server's text stays
    // plain text when more is added.
    QString box = u"POP3 Error: "_s + reply;
    if (sentence.isEmpty())
        return box;
    if (!box.endsWith(u'\n'))
        box += u"\r\n"_s;
    return box + sentence;
}

// What to try after a socket error, naming the host.
QString SocketErrorSentence(const CEndingFacts &facts)
{
    // Picks the advice by the socket error's number. Host and port go into one arg() call where
    // both are needed: it fills all the places in a single pass, so a "%" inside the host, as in
    // the IPv6 scope of "fe80::1%1", is not taken for another place to fill.
    const QString &host = facts.host;
    const QString port = QString::number(facts.port);
    switch (facts.socketError) {
    case SocketErrors::HostNotFound:
        return u"No server named %1 was found. Check the name your provider gives."_s.arg(host);
    case SocketErrors::ConnectionRefused:
        if (facts.protection == Protection::ImplicitTls)
            return u"%1 does not take POP3 connections over TLS on port %2. Check the name, and the port "
                   "your provider gives."_s.arg(host, port);
        return u"%1 does not take POP3 connections on port %2. If your provider gives port 995, type "
               "pop3s://%3."_s.arg(host, port, TypedHost(host));
    case SocketErrors::TimedOut:
        return u"%1 did not answer on port %2. Check the name, and that no firewall stops the "
               "connection."_s.arg(host, port);
    case SocketErrors::NetworkUnreachable:
        return u"This computer has no way to reach %1. Check that it is connected to the network."_s.arg(host);
    case SocketErrors::ConnectionReset:
        return u"%1 broke off the connection. Try again later."_s.arg(host);
    case SocketErrors::AccessDenied:
        return u"This computer did not allow the connection to %1. A firewall or a setting may stop "
               "it."_s.arg(host);
    case SocketErrors::ProxyFailure:
        return u"The proxy between this computer and %1 failed. Check the proxy settings."_s.arg(host);
    // Takes any number not named above, so an unfamiliar error still gets a sentence with the host
    // and port in it.
    default:
        return u"The connection to %1 on port %2 failed. Check the name and the network, and try "
               "again."_s.arg(host, port);
    }
}

// What to type when a host on another machine could not be reached
// encrypted: pop3s:// first; and, where the server seems to offer no
// encryption at all, pop3:// for a login in the clear, with what that
// costs: whoever removed STLS from the list on the way made this very box,
// and would read the password.
QString WhatToType(const QString &host, bool offerClear)
{
    const QString typed = TypedHost(host);
    const QString secure = u"If your provider gives port 995, type pop3s://%1."_s.arg(typed);
    // Of the callers, only the ending where STLS was not listed asks for the clear-text advice. In
    // the others the server did offer STLS, so a lack of encryption is not the explanation.
    if (!offerClear)
        return secure;
    return secure
           + u" Type pop3://%1 only if your provider says its server has no encryption at all: someone on the "
             "network can cause this very message, and your password would then be readable to them."_s.arg(typed);
}

// Text that came in the clear where it could have been changed on the way,
// for the end of a box.
QString UnverifiedDetails(const QString &text)
{
    // Trimmed because a server's reply may end with its line break, which would leave an empty
    // line at the end of the box.
    return u"Details (not verified: this came unencrypted, and anyone on the network could have written it): "_s
           + text.trimmed();
}

// What was not sent, for a connection that ends encrypted: nothing more,
// and before USER neither the user name nor the password.
QString NothingMoreSent(const CEndingFacts &facts)
{
    // Once USER has gone out, saying that the user name was not sent would be untrue, so only what
    // follows is ruled out.
    if (facts.loginSent)
        return u"Nothing more was sent."_s;
    return u"Nothing more was sent: neither your user name nor your password."_s;
}

// What to do about a certificate that was refused. Never pop3s://: the
// same server shows the same certificate on port 995. A certificate that no
// trusted authority vouches for is refused whatever name is typed.
QString CertificateAdvice(const CEndingFacts &facts)
{
    // A certificate can fail in several ways at once, and the first test that holds decides the
    // advice. One that is both untrusted and made out to another host gets only the untrusted
    // advice, since typing the other name would not get it accepted.
    const CRefusedCertificate &certificate = facts.certificate;
    if (certificate.untrusted)
        return u"Pellomar accepts only certificates from an authority this computer trusts. Tell your mail "
               "provider."_s;
    // otherName is also empty when CertificateBox found a password in it; the advice then falls to
    // the next test, which names only the host the user asked for.
    if (certificate.wrongHost && !certificate.otherName.isEmpty()) {
        const QString typed = (facts.protection == Protection::ImplicitTls ? u"pop3s://"_s : QString())
                              + TypedHost(certificate.otherName);
        return u"If your provider's instructions name %1 as its mail server, type %2; otherwise don't, since someone "
                "on the network can show a certificate for a name of their own."_s.arg(certificate.otherName, typed);
    }
    if (certificate.wrongHost)
        return u"Check that %1 is the name your provider gives for its mail server."_s.arg(facts.host);
    // Reached only when neither trust nor the name was the trouble, so a wrong clock on this
    // computer is worth checking first.
    if (certificate.outOfDate)
        return u"Check that this computer's date and time are right; if they are, tell your mail provider."_s;
    return u"Tell your mail provider."_s;
}

// The box of a refused certificate: what its presenter wrote in it (the
// names in the reasons, and the name offered) is masked as a server's
// reply is, and the reasons are cut so that the box stays short.
QString CertificateBox(const CEndingFacts &facts)
{
    // A name that holds a password is not one to type.
    CEndingFacts masked = facts;
    const QString otherName = ShownCertificateText(facts.certificate.otherName);
    // A change made by masking shows that the name contains a password. It is then dropped whole,
    // as a masked name would be useless to type.
    masked.certificate.otherName = MaskPasswords(otherName, facts.passwords) == otherName ? otherName : QString();
    // The opening and the advice are what the user needs most, so the loop below shortens only the
    // reasons between them.
    const QString opening = u"The certificate of %1 was not accepted, so the connection was closed before logging "
                            "in. Your user name and password were not sent.\r\n\r\n"_s.arg(facts.host);
    const QString advice = u"\r\n\r\n"_s + CertificateAdvice(masked);
    // Masked before any cut: a password cut in two might no longer be recognised, and its first
    // part would be shown.
    const QString reasons = MaskPasswords(facts.serverWords, facts.passwords).replace(u'\n', u"\r\n"_s);
    QString box;
    // Masks are as long as what they hide, or longer: the whole box is
    // masked again, and the reasons cut until it is short enough.
    for (qsizetype room = kMaxBoxCharacters - 1 - opening.size() - advice.size(); ; room -= 100) {
        // Each pass starts again from the full reasons, with 100 characters less room than the
        // pass before. If the limit were 1000, the opening 250 and the advice 150, the first room
        // would be 599 and the next 499.
        QString cut = reasons;
        if (cut.size() > std::max<qsizetype>(room, 0)) {
            // One character of the room is kept for the ellipsis: a room of 50 leaves 49
            // characters and "…".
            qsizetype end = std::max<qsizetype>(room - 1, 0);
            // cut[end] is the first character to go. If it is the second half of a surrogate pair,
            // the first half goes too, or a broken character would stand before the ellipsis.
            if (end > 0 && cut[end].isLowSurrogate())
                --end;
            cut = cut.first(end) + u'…';
        }
        box = MaskPasswords(opening + cut + advice, facts.passwords);
        // A room of 0 or less means that the reasons have already shrunk to the ellipsis, so
        // another pass could not help. This also makes sure that the loop ends.
        if (box.size() < kMaxBoxCharacters || room <= 0)
            break;
    }
    // Still possible when the opening and the advice alone fill the box, as with a very long host
    // name. Cutting to the limit less 2 and adding "…" gives one character under the limit, the
    // same bound as the loop's.
    if (box.size() >= kMaxBoxCharacters)
        box = box.first(kMaxBoxCharacters - 2) + u'…';
    return box;
}

// Fills in the words for three failures: a certificate that was not accepted, no TLS on this
// computer, and any other failure to set up the encrypted connection. The title is set for all
// three first, and the certificate's case then replaces it.
void TlsWords(const CEndingFacts &facts, CEndingWords &words)
{
    words.icon = MessageIcon::Critical;
    words.title = kSecureTitle;
    // Decides what can truthfully be said. With STLS the connection was already open in the clear
    // and had to be closed; with TLS from the start, a computer without TLS does not contact the
    // server at all.
    const bool stls = facts.protection == Protection::Stls;
    const QString &host = facts.host;
    if (facts.socketError == SocketErrors::CertificateRejected) {
        words.status = u"The server's certificate was not accepted."_s;
        words.box = CertificateBox(facts);
        words.title = u"Certificate Error"_s;
    } else if (facts.socketError == SocketErrors::TlsUnavailable) {
        words.status = u"This computer cannot make encrypted connections."_s;
        if (stls)
            words.box = u"This computer cannot make encrypted connections, so the connection to %1 was closed "
                        "before logging in. %2\r\n\r\nDetails: %3"_s.arg(host, kNothingSent, facts.serverWords);
        else
            words.box = u"This computer cannot make encrypted connections, so %1 was not contacted; your user "
                        "name and password were not sent.\r\n\r\nDetails: %2"_s.arg(host, facts.serverWords);
    } else {
        words.status = u"The encrypted connection failed."_s;
        if (stls)
            words.box = u"%1 offered encryption (STLS) on port %2, but the encrypted connection (TLS) could not "
                        "be set up, so the connection was closed before logging in. %3\r\n\r\nDetails: "
                        "%4\r\n\r\n"_s.arg(host, QString::number(facts.port), kNothingSent, facts.serverWords)
                        + WhatToType(host, false);
        else
            words.box = u"%1 did not set up an encrypted connection (TLS) on port %2; it may not offer POP3 over "
                        "TLS there. The connection was closed before logging in; your user name and password "
                        "were not sent.\r\n\r\nDetails: %3"_s.arg(host, QString::number(facts.port),
                                                                  facts.serverWords);
    }
}

// Serves three endings: STLS not listed, STLS refused, and data sent after the server agreed to
// STLS. The last is the final else, so a new ending passed here would get its words unless it has
// a branch of its own.
void StlsWords(const CEndingFacts &facts, CEndingWords &words)
{
    words.icon = MessageIcon::Critical;
    words.title = kSecureTitle;
    const QString &host = facts.host;
    const QString port = QString::number(facts.port);
    if (facts.ending == Ending::StlsNotOffered) {
        words.status = u"The server offers no encryption."_s;
        words.box = u"%1 offers no encrypted connection on port %2 (its capabilities do not list STLS), so the "
                    "connection was closed before logging in. %3\r\n\r\n"_s.arg(host, port, kNothingSent)
                    + WhatToType(host, true);
    } else if (facts.ending == Ending::StlsRefused) {
        words.status = u"The encryption of the connection did not begin."_s;
        // The refusal arrived before any encryption, so it is quoted last and marked as not
        // verified, instead of being shown as the server's own words.
        words.box = u"%1 offers encryption (STLS) on port %2, but the answer to the request to begin it was a "
                    "refusal, so the connection was closed before logging in. %3\r\n\r\n"_s
                        .arg(host, port, kNothingSent)
                    + WhatToType(host, false) + u"\r\n\r\n"_s + UnverifiedDetails(facts.serverWords);
    } else {
        // What was sent is not quoted here: the box says only that something came, and what to
        // type instead.
        words.status = u"The server sent more than it should after STLS."_s;
        words.box = u"%1 sent more after agreeing to encrypt the connection (STLS), before the encryption "
                    "began. Someone on the network may be meddling with the connection, so it was closed "
                    "before logging in. %2\r\n\r\n"_s.arg(host, kNothingSent)
                    + WhatToType(host, false);
    }
}

// Why the oldest messages stayed on the server: the session keeps the
// newest that fit.
QString LeftOldestSentence(const CEndingFacts &facts)
{
    // With 120 messages and 20 left, the sentence says that the newest 100 were fetched and the 20
    // oldest were left. The singular forms are chosen for each half separately, so 1 fetched and 1
    // left reads correctly too.
    const std::int32_t left = facts.leftOldestCount;
    const std::int32_t fetched = facts.messageCount - left;
    QString fetchedWords = u"the newest %1 messages were fetched"_s.arg(fetched);
    QString leftWords = u"the %1 oldest messages were left on the server, where they stay"_s.arg(left);
    // Handled apart because "the oldest" makes no sense when everything was left. With a single
    // message in the mailbox, that becomes "the message was left on the server".
    if (fetched <= 0) {
        // Not even the newest fitted the room left.
        fetchedWords = u"no message was fetched"_s;
        leftWords = left == 1 ? u"the message was left on the server, where it stays"_s
                              : u"all %1 messages were left on the server, where they stay"_s.arg(left);
    } else {
        if (fetched == 1)
            fetchedWords = u"the newest message was fetched"_s;
        if (left == 1)
            leftWords = u"the oldest message was left on the server, where it stays"_s;
    }
    // The limit is in bytes and is shown in whole megabytes, rounded down by the integer division.
    return u"The mailbox holds more mail than this program keeps in one session (%1 MB), so %2, and %3."_s
        .arg(facts.sessionLimit / (1024 * 1024))
        .arg(fetchedWords, leftWords);
}

QString Messages(std::int32_t count)
{
    return count == 1 ? u"1 message"_s : u"%1 messages"_s.arg(count);
}

} // namespace

QString TypedHost(const QString &host)
{
    // A colon in the host means an IPv6 address. Without brackets, its colons could not be told
    // from the one before a port: "::1" becomes "[::1]", while "mail.example.org" stays as it is.
    return host.contains(u':') ? u'[' + host + u']' : host;
}

// Finds the first space, requires "[" right after it, and sorts what stands before the "]". In
// "-ERR [SYS/TEMP] busy" the space is at 4, the code runs from 6 up to the "]" at 14, and the
// levels SYS and TEMP give SysTemp.
ResponseCode ReadResponseCode(QStringView reply)
{
    // "-ERR" and one space, then the code in brackets: levels of printable
    // characters other than brackets and "/", separated by "/" (RFC 2449
    // section 8).
    qsizetype at = 0;
    while (at < reply.size() && reply[at] != u' ')
        ++at;
    // Covers a reply without a space, one that ends at the space, and one with ordinary text
    // there. Two spaces before the bracket also count as no code.
    if (at + 1 >= reply.size() || reply[at + 1] != u'[')
        return ResponseCode::None;
    const qsizetype open = at + 2;
    qsizetype close = open;
    while (close < reply.size() && reply[close] != u']') {
        const QChar c = reply[close];
        // Printable ASCII: no space, line break or control character.
        if (c == u'[' || c.unicode() < 0x21 || c.unicode() > 0x7E)
            return ResponseCode::None;
        ++close;
    }
    // The bracket was never closed, as in a reply that was cut short; half a code is not
    // interpreted.
    if (close >= reply.size())
        return ResponseCode::None;
    const QList<QStringView> levels = reply.sliced(open, close - open).split(u'/');
    // "[]" and "[SYS//TEMP]" have an empty level, so they are treated as text without a code, not
    // as an unknown code.
    for (const QStringView level : levels) {
        if (level.isEmpty())
            return ResponseCode::None;
    }
    // The size test lets a second level be asked for when there is only one. Levels beyond those
    // asked for are ignored, so "[AUTH/X]" still counts as AUTH.
    const auto is = [&](qsizetype index, QStringView name) {
        return levels.size() > index && levels[index].compare(name, Qt::CaseInsensitive) == 0;
    };
    if (is(0, u"AUTH"))
        return ResponseCode::Auth;
    if (is(0, u"IN-USE"))
        return ResponseCode::InUse;
    if (is(0, u"LOGIN-DELAY"))
        return ResponseCode::LoginDelay;
    if (is(0, u"SYS") && is(1, u"TEMP"))
        return ResponseCode::SysTemp;
    if (is(0, u"SYS") && is(1, u"PERM"))
        return ResponseCode::SysPerm;
    // A well-formed code that is not in the list above, including SYS with no known second level.
    // It is kept apart from None because RefusesCleartext reads the words of a reply without a
    // code, but not of one with a code it does not know.
    return ResponseCode::Other;
}

// Puts the state of the connection before a status, as in "Encrypted (TLSv1.3) · Done: 3
// messages." What holds now goes before what was asked for. A check meant to be encrypted that is
// not yet so gets the bare status, which claims neither.
QString ProgressLine(Protection protection, bool encrypted, const QString &status, const QString &tlsVersion)
{
    if (encrypted)
        return (tlsVersion.isEmpty() ? u"Encrypted · "_s : u"Encrypted (%1) · "_s.arg(tlsVersion)) + status;
    if (protection == Protection::Unencrypted)
        return u"Not encrypted · "_s + status;
    return status;
}

QString StopHint()
{
    return u"(Esc to stop)"_s;
}

QString LateSocketErrorBox(int number, const QString &description)
{
    // The number goes in first and adds only digits, so a "%" in the description, put in last, is
    // left alone.
    return u"Winsock Error: #%1\r\n%2"_s.arg(number).arg(description);
}

// Starts from the defaults of CEndingWords and changes what the ending calls for; a box left empty
// means that there is none to show. Title and icon are set only where an ending needs its own.
CEndingWords EndingWords(const CEndingFacts &facts)
{
    CEndingWords words;
    // One box per check: after "You have not mail.", the endings that can
    // follow it (a QUIT reply that is negative, too long or never comes, a
    // socket error) only go to the status line.
    const auto boxUnlessNoMailTold = [&](const QString &text) {
        // Endings that assign words.box directly show their box even after "You have not mail.";
        // those that go through here keep to the status line then.
        if (!facts.noMailTold)
            words.box = text;
    };
    switch (facts.ending) {
    case Ending::Done: {
        // The list shows every message the session holds: when that is not
        // what the server holds, the status line names both.
        const QString onServer =
            facts.messageCount == 1 ? u"1 message"_s : u"%1 messages"_s.arg(facts.messageCount);
        // With 5 messages on the server and 7 in the list, this reads "Done: 5 messages on the
        // server; 7 listed."
        words.status = facts.listedCount == facts.messageCount
                           ? u"Done: %1."_s.arg(onServer)
                           : u"Done: %1 on the server; %2 listed."_s.arg(onServer).arg(facts.listedCount);
        // The prefix is added before the sentences below are appended, so it stands once at the
        // front: "Encrypted · Done: 5 messages. 2 could not be retrieved."
        words.status = ProgressLine(facts.protection, facts.encrypted, words.status, facts.tlsVersion);
        if (facts.unretrievedCount > 0) {
            words.status += u" %1 could not be retrieved."_s.arg(facts.unretrievedCount);
            // Only the first error reply is quoted and explained, however many messages failed.
            // The box gives that reply, then its reason if one is known, then which messages it
            // was about.
            QString sentence = ReasonSentence(facts, facts.firstRetrError, facts.firstRetrErrorCode);
            if (!sentence.isEmpty())
                sentence += u"\r\n"_s;
            words.box = ReplyBox(facts.firstRetrError, sentence + UnretrievedSentence(facts));
            words.title = u"POP3 Error"_s;
        }
        if (facts.leftOldestCount > 0) {
            words.status += facts.leftOldestCount == 1
                                ? u" The oldest message was left on the server."_s
                                : u" The %1 oldest were left on the server."_s.arg(facts.leftOldestCount);
            // Both troubles can occur in one check. They share a box, with the messages left
            // behind as a second paragraph after the error.
            if (words.box.isEmpty())
                words.box = LeftOldestSentence(facts);
            else
                words.box += u"\r\n\r\n"_s + LeftOldestSentence(facts);
        }
        break;
    }
    case Ending::Incomplete: {
        // What remains of the messages asked for once the known outcomes are taken off: 10 asked
        // for, 6 kept, 1 refused and 1 copy leave 2. Messages held by their unique id were not
        // asked for, so they are not subtracted, only listed in the box.
        const std::int32_t missing = facts.askedCount - facts.keptCount - facts.unretrievedCount - facts.copyCount;
        words.status = u"Fault: %1 of the %2 asked for %3 not kept."_s.arg(missing)
                           .arg(Messages(facts.askedCount), missing == 1 ? u"was"_s : u"were"_s);
        // Each arg() call fills the lowest-numbered place still left, so the calls must stay in
        // the order of the numbers. The counts asked for and kept are passed twice, once for the
        // sentence and once for the table.
        words.box = u"The check asked the server for %1 and kept %2: %3 of them %4 neither kept, nor refused by the "
                    "server, nor held already, and nothing explains it. This is a fault; check again.\r\n\r\n"
                    "On the server: %5\r\nAsked for: %6\r\nKept: %7\r\nCould not be retrieved: %8\r\n"
                    "Held already (copies): %9\r\nHeld already (by unique id, not asked for): %10"_s
                        .arg(Messages(facts.askedCount))
                        .arg(facts.keptCount)
                        .arg(missing)
                        .arg(missing == 1 ? u"was"_s : u"were"_s)
                        .arg(facts.messageCount)
                        .arg(facts.askedCount)
                        .arg(facts.keptCount)
                        .arg(facts.unretrievedCount)
                        .arg(facts.copyCount)
                        .arg(facts.heldByIdCount);
        if (facts.leftOldestCount > 0)
            words.box += u"\r\nLeft on the server (the oldest): %1"_s.arg(facts.leftOldestCount);
        break;
    }
    case Ending::ServerError:
    case Ending::InvalidReply:
        if (facts.unverified) {
            // Written by the server, or by anyone on the way: neither its
            // words nor what they would have the user do are passed on as
            // the server's.
            words.status = u"The server answered with an error before the connection was encrypted."_s;
            words.box = u"%1 answered with an error before the connection could be encrypted, so the check was "
                        "stopped. %2\r\n\r\nThe answer came unencrypted, so it may not be the server's own. "
                        "Try again later; if it happens again, tell your mail provider.\r\n\r\n"_s.arg(
                            facts.host, kNothingSent)
                        + UnverifiedDetails(facts.serverWords);
            words.title = u"POP3 Error"_s;
            break;
        }
        // The status is a single line, so the reply loses its line break here, while the box gets
        // it as it came. For a reply that does not begin with "-", ReasonSentence returns nothing
        // and the box holds the reply alone.
        words.status = u"POP3 Error: "_s + facts.serverWords.trimmed();
        boxUnlessNoMailTold(ReplyBox(facts.serverWords, ReasonSentence(facts, facts.serverWords, facts.serverCode)));
        words.title = u"POP3 Error"_s;
        break;
    case Ending::LineTooLong:
        words.status = u"The server sent a line that never ends."_s;
        boxUnlessNoMailTold(u"The server sent a line of more than %1 KB that never ends, in place of %2, so the "
                            "connection was closed. Try again later; if it happens again, tell your mail "
                            "provider."_s.arg(CPop3ReplyReader::kMaxLineBytes / 1024)
                                .arg(AwaitedReply(facts)));
        break;
    case Ending::Closed: {
        words.status = u"The server closed the connection."_s;
        QString text = u"The server closed the connection before it sent %1."_s.arg(AwaitedReply(facts));
        // Only while messages are being fetched does the count tell the user anything; a
        // connection closed at the greeting or the login has no messages to speak of.
        if (facts.retrieving)
            text += u" %1 of %2 messages arrived and are kept."_s.arg(facts.receivedCount)
                        .arg(facts.messageCount);
        boxUnlessNoMailTold(text + u" Try again later."_s);
        break;
    }
    case Ending::TimedOut:
        // Tested first because waiting for a connection has a time limit of its own,
        // connectTimeout. From then on the limit is replyTimeout, and the advice no longer
        // concerns the host's name or a firewall.
        if (facts.awaited == Awaited::Connection) {
            words.status = u"No answer from %1."_s.arg(facts.host);
            boxUnlessNoMailTold(
                u"%1 did not answer on port %2 within %3 seconds, so the check was stopped. Check the name, and "
                "that no firewall stops the connection."_s.arg(facts.host, QString::number(facts.port))
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(facts.connectTimeout).count()));
            break;
        }
        if (facts.tooSlow) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(facts.replyTimeout).count();
            // These three replies can be very long, so their text speaks of how little came in the
            // time allowed. Any other reply is short, and its text says that it was not complete
            // in time.
            const bool bulk = facts.awaited == Awaited::Retr || facts.awaited == Awaited::Uidl
                              || facts.awaited == Awaited::List;
            words.status = u"The server is sending too slowly."_s;
            boxUnlessNoMailTold(
                (bulk ? u"The server was sending %1 too slowly: less than %2 KB came in %3 seconds, so the "
                        "connection was closed."_s.arg(AwaitedReply(facts))
                            .arg(facts.minProgressBytes / 1024)
                            .arg(seconds)
                      : u"The server was sending %1 too slowly: it had not all come within %2 seconds, so the "
                        "connection was closed."_s.arg(AwaitedReply(facts))
                            .arg(seconds))
                + u" Try again later."_s);
            break;
        }
        words.status = u"No answer from the server."_s;
        boxUnlessNoMailTold(u"The server did not send %1 within %2 seconds, so the connection was closed. Try "
                            "again later."_s
                                .arg(AwaitedReply(facts))
                                .arg(std::chrono::duration_cast<std::chrono::seconds>(facts.replyTimeout).count()));
        break;
    case Ending::TooLarge:
        words.status = u"A message was too large."_s;
        // The limit is in bytes and the text gives megabytes, so a limit that is no whole number
        // of them is shown rounded down.
        words.box = u"Message %1 of %2 is larger than %3 MB, more than any real mail, so it was not kept and "
                    "the connection was closed. Your provider's webmail may show it."_s.arg(facts.currentMessage)
                        .arg(facts.messageCount)
                        .arg(facts.maxMessageBytes / (1024 * 1024));
        break;
    case Ending::SessionFull:
        words.status = u"The mail of this session is as much as it can keep."_s;
        // Names fullAt, the message that did not fit, rather than currentMessage as the ending
        // above does.
        words.box = u"Message %1 of %2 would take the mail held in this session beyond %3 MB, as much as "
                    "Pellomar keeps at once, so it and those after it were not kept, and the connection was "
                    "closed. Your provider's webmail can show them."_s.arg(facts.fullAt)
                        .arg(facts.messageCount)
                        .arg(facts.sessionLimit / (1024 * 1024));
        break;
    case Ending::FieldRefused: {
        QString field;
        switch (facts.refusedField) {
        case EntryField::UserName:
            field = u"user name"_s;
            break;
        case EntryField::Password:
            field = u"password"_s;
            break;
        }
        words.status = u"The %1 holds a line break."_s.arg(field);
        // The field's name stands in two places of this text, and the one arg() call fills both.
        words.box = u"The %1 holds a line break, which cannot be sent to the server, so the connection was "
                    "closed. Type the %1 again on one line."_s.arg(field);
        break;
    }
    case Ending::HostRefused:
        words.status = u"No server to connect to."_s;
        // hostProblem is already a full text for the user, so it is shown unchanged.
        words.box = facts.hostProblem;
        break;
    case Ending::Network:
        words.status = u"Network error: %1"_s.arg(facts.serverWords);
        // Two paragraphs from the same error number: first the number with the system's
        // description, then what the user can try.
        boxUnlessNoMailTold(LateSocketErrorBox(facts.socketError, facts.serverWords) + u"\r\n\r\n"_s
                            + SocketErrorSentence(facts));
        words.icon = MessageIcon::None;
        break;
    case Ending::Tls:
        // These endings, and the STLS ones below, come before the login, so their boxes do not
        // depend on whether "You have not mail." was shown.
        TlsWords(facts, words);
        break;
    case Ending::StlsNotOffered:
    case Ending::StlsRefused:
    case Ending::StlsInjected:
        StlsWords(facts, words);
        break;
    case Ending::Tampered:
        words.icon = MessageIcon::Critical;
        words.title = kSecureTitle;
        words.status = u"The encrypted connection was tampered with."_s;
        // An encrypted connection can break before or after the login, so NothingMoreSent chooses
        // what can be said of the user name and password, and the box is left out after "You have
        // not mail."
        boxUnlessNoMailTold(u"The encrypted connection to %1 was broken by data that did not come from the server: "
                            "someone on the network may be meddling with it, so the connection was closed. %2"
                            "\r\n\r\nTry again later, or from another network.\r\n\r\nDetails: %3"_s.arg(
                                facts.host, NothingMoreSent(facts), facts.serverWords));
        break;
    case Ending::SessionChanged:
        words.icon = MessageIcon::Critical;
        words.title = kSecureTitle;
        words.status = u"The server changed the encrypted connection."_s;
        // Like tampering, this can happen at any point of an encrypted check, so here too the
        // words about the login depend on loginSent.
        boxUnlessNoMailTold(u"%1 began to set up the encrypted connection again during the check, which could "
                            "change the certificate it was verified with, so the connection was closed. %2"
                            "\r\n\r\nTry again later; if it happens again, tell your mail provider.\r\n\r\n"
                            "Details: %3"_s.arg(facts.host, NothingMoreSent(facts), facts.serverWords));
        break;
    case Ending::Stopped:
        // The user asked for it: the status line says so, and no box.
        words.status = u"Check stopped."_s;
        break;
    case Ending::Cancelled:
        // The window closes: nothing is told.
        break;
    }
    return words;
}
