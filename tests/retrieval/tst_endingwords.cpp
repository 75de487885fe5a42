// The words of each ending of a check, from its facts alone: the status
// line, the box, its icon and title.

#include "retrieval/cendingwords.h"
#include "retrieval/ctcpclient.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

// Makes the type usable as a column of a test table. The macro specialises a Qt template, so it
// stands at global scope, outside the namespace below.
Q_DECLARE_METATYPE(CEndingFacts)
Q_DECLARE_METATYPE(ResponseCode)

namespace {

// The facts the rows start from: three messages on the server, three listed, 120 seconds to wait
// for a reply. A row then sets the fields its ending speaks of. Since both counts are 3, a plain
// Done reads "Done: 3 messages."; a row that wants the longer form has to make them differ.
CEndingFacts Facts(Ending ending, Protection protection = Protection::Plain)
{
    CEndingFacts facts;
    facts.ending = ending;
    facts.host = u"mail.example.org"_s;
    facts.protection = protection;
    // STLS starts in the clear on the ordinary port, so ImplicitTls is the one protection that
    // gets 995.
    facts.port = protection == Protection::ImplicitTls ? 995 : 110;
    facts.messageCount = 3;
    facts.listedCount = 3;
    facts.replyTimeout = std::chrono::seconds(120);
    return facts;
}

// Facts for an ending that turns on what the server said, or failed to say. The code is read out
// of the reply by ReadResponseCode, the function responseCodes() tests, so a row can't carry a
// code its text does not hold. An empty reply serves the endings with nothing to quote, such as
// Closed and TimedOut. Without an awaited argument the reply is the one to the password.
CEndingFacts Reply(Ending ending, const QString &reply, Awaited awaited = Awaited::Pass)
{
    CEndingFacts facts = Facts(ending);
    facts.serverWords = reply;
    facts.serverCode = ReadResponseCode(reply);
    facts.awaited = awaited;
    return facts;
}

// Here serverWords holds the socket's description in place of a server's reply, and serverCode is
// left as CEndingFacts sets it. The box quotes the words either way; the ending decides how they
// are introduced.
CEndingFacts Socket(Ending ending, int number, const QString &description,
                    Protection protection = Protection::Plain)
{
    CEndingFacts facts = Facts(ending, protection);
    facts.socketError = number;
    facts.serverWords = description;
    return facts;
}

} // namespace

// The tests hand plain values to EndingWords, ReadResponseCode and ProgressLine and compare the
// text that comes back, so neither a connection nor a window is needed.
class TestEndingWords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void words_data();
    void words();
    void certificateBoxStaysShortAndMasked_data();
    void certificateBoxStaysShortAndMasked();
    void responseCodes_data();
    void responseCodes();
    void progress();
};

// Each row pairs a set of facts with the exact words they must give. The words are written out in
// full, so a change to a sentence in the program has to be made here too. Facts that need more
// than the helpers set are built in a block of their own, so that a field set for one block can't
// leak into the next.
void TestEndingWords::words_data()
{
    QTest::addColumn<CEndingFacts>("facts");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("box"); // empty: no box
    // words() compares icon and title where the box has text. On a row with an empty box these two
    // columns are filled because the table needs a value, and say nothing about the result.
    QTest::addColumn<MessageIcon>("icon");
    QTest::addColumn<QString>("title");

    // Shared by the STLS rows that end before the login. It is a promise to the user, so it
    // belongs to endings where neither was sent yet.
    const QString nothingSent = u"Neither your user name nor your password was sent."_s;
    const QString kRefused = u"The server refused this user name or password. Check both; if your provider gives "
                             "app passwords, use one."_s;
    // The advice where the refusal is about the connection and not about the password. It wins
    // over the [AUTH] sentence, since checking the password would not help there.
    const QString kEncryptedOnly =
        u"This server takes a password only over an encrypted connection. Type pop3s://mail.example.org."_s;
    const auto none = MessageIcon::None;
    const auto exclamation = MessageIcon::Exclamation;
    const auto critical = MessageIcon::Critical;

    QTest::newRow("done, all listed") << Facts(Ending::Done) << u"Done: 3 messages."_s << QString() << exclamation
                                      << QString();
    {
        // The counts differ, 1 on the server and 4 in the list, so the status line names both. It
        // also takes the singular, "1 message", and puts the TLS version before the rest.
        CEndingFacts facts = Facts(Ending::Done, Protection::ImplicitTls);
        facts.encrypted = true;
        facts.tlsVersion = u"TLS 1.3"_s;
        facts.messageCount = 1;
        facts.listedCount = 4;
        QTest::newRow("done encrypted, more listed than on the server")
            << facts << u"Encrypted (TLS 1.3) · Done: 1 message on the server; 4 listed."_s << QString()
            << exclamation << QString();
    }
    // Plain and Unencrypted both run without encryption, yet read differently: the Plain row above
    // has no prefix, while this one says "Not encrypted".
    QTest::newRow("done in the clear by choice")
        << Facts(Ending::Done, Protection::Unencrypted) << u"Not encrypted · Done: 3 messages."_s << QString()
        << exclamation << QString();
    {
        // unretrievedCount is the full number of failures, and unretrieved holds the message
        // numbers the box can name. With 7 failures and 5 numbers the box lists the five and adds
        // "2 more" (7 - 5). The reply already ends in a line break, so the advice for SysTemp
        // follows it with none added. The code is set by hand because Facts() reads no reply.
        CEndingFacts facts = Facts(Ending::Done);
        facts.unretrievedCount = 7;
        facts.unretrieved = {1, 2, 3, 4, 5};
        facts.messageCount = 8;
        facts.listedCount = 1;
        facts.firstRetrError = u"-ERR [SYS/TEMP] busy\r\n"_s;
        facts.firstRetrErrorCode = ResponseCode::SysTemp;
        QTest::newRow("done, some not retrieved, a reason code")
            << facts << u"Done: 8 messages on the server; 1 listed. 7 could not be retrieved."_s
            << u"POP3 Error: -ERR [SYS/TEMP] busy\r\nThe server has a temporary problem. Try again later.\r\n"
               "Messages 1, 2, 3, 4, 5 and 2 more of 8 could not be retrieved; the others are listed."_s
            << exclamation << u"POP3 Error"_s;
    }
    {
        // Both numbers are known, so they are joined by "and" with no "more". firstRetrErrorCode
        // is not set, so no advice comes between the reply and the count. The box has to add the
        // line break the reply lacks, or the two would run together.
        CEndingFacts facts = Facts(Ending::Done);
        facts.unretrievedCount = 2;
        facts.unretrieved = {2, 3};
        facts.listedCount = 1;
        facts.firstRetrError = u"-ERR gone"_s; // cut before its line break
        QTest::newRow("done, the sentence on a line of its own")
            << facts << u"Done: 3 messages on the server; 1 listed. 2 could not be retrieved."_s
            << u"POP3 Error: -ERR gone\r\nMessages 2 and 3 of 3 could not be retrieved; the others are listed."_s
            << exclamation
            << u"POP3 Error"_s;
    }

    // The status line drops the reply's line break, while the box keeps the reply as it came.
    QTest::newRow("error reply, no code")
        << Reply(Ending::ServerError, u"-ERR no such user\r\n"_s) << u"POP3 Error: -ERR no such user"_s
        << u"POP3 Error: -ERR no such user\r\n"_s << exclamation << u"POP3 Error"_s;
    // Replies and the advice each must bring, which also fix what goes first. Words about
    // cleartext or a needed STLS beat [AUTH]; a code such as [SYS/TEMP] beats the mere mention of
    // TLS; and "tls" inside another word, as in "bottles", counts for nothing. Codes are read in
    // either letter case, and a further level such as /disk does not hide the two before it.
    const struct
    {
        const char *row;
        QString reply;
        // Empty where the reply brings no advice: a code not known, SYS without a known second
        // level, or a code that does not come right after -ERR.
        QString sentence;
    } coded[] = {
        {"[AUTH]", u"-ERR [AUTH] Authentication failed."_s, kRefused},
        {"[IN-USE]", u"-ERR [IN-USE] Mailbox locked"_s,
         u"Another program is reading this mailbox. Try again when it is done."_s},
        {"[LOGIN-DELAY]", u"-ERR [LOGIN-DELAY] wait 15 minutes"_s,
         u"This server allows a login only every so often. Try again later."_s},
        {"[SYS/TEMP]", u"-ERR [SYS/TEMP] try later"_s, u"The server has a temporary problem. Try again later."_s},
        {"[SYS/PERM]", u"-ERR [SYS/PERM] broken"_s,
         u"The server has a problem that will not go away by itself. Tell your mail provider."_s},
        {"lower case, hierarchical", u"-ERR [sys/temp/disk] full"_s,
         u"The server has a temporary problem. Try again later."_s},
        {"Dovecot's cleartext refusal",
         u"-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) connections."_s,
         kEncryptedOnly},
        {"a cleartext refusal with no code", u"-ERR Cleartext logins not allowed"_s,
         kEncryptedOnly},
        {"a login that must be encrypted", u"-ERR [AUTH] Must issue a STARTTLS command first / TLS required"_s,
         kEncryptedOnly},
        {"a login that must follow STLS", u"-ERR [AUTH] Must issue a STARTTLS command first"_s,
         kEncryptedOnly},
        {"a login refused until STLS", u"-ERR Plain-text login refused, use STLS"_s,
         kEncryptedOnly},
        {"[AUTH], a word that only holds \"tls\"", u"-ERR [AUTH] bottles"_s,
         kRefused},
        {"[SYS/TEMP] naming TLS: the code", u"-ERR [SYS/TEMP] TLS backend down"_s,
         u"The server has a temporary problem. Try again later."_s},
        {"an unknown code", u"-ERR [XYZZY] what"_s, QString()},
        {"SYS with no known detail", u"-ERR [SYS] what"_s, QString()},
        {"a code not at the start", u"-ERR mailbox [IN-USE]"_s, QString()},
    };
    for (const auto &row : coded) {
        // These replies hold no line break, so one is expected between reply and advice. Without
        // advice nothing is added, not even the break.
        const QString box = row.sentence.isEmpty() ? u"POP3 Error: "_s + row.reply
                                                    : u"POP3 Error: "_s + row.reply + u"\r\n"_s + row.sentence;
        // newRow() copies the name, so it may be built from a temporary string that is gone after
        // this statement.
        QTest::newRow(qPrintable(u"error reply, "_s + QString::fromLatin1(row.row)))
            << Reply(Ending::ServerError, row.reply) << u"POP3 Error: "_s + row.reply << box << exclamation
            << u"POP3 Error"_s;
    }
    {
        // The reply speaks of plaintext and TLS, but the connection is encrypted already, so
        // advice to encrypt it would lead nowhere. The words are left alone and [AUTH] alone picks
        // the sentence.
        CEndingFacts facts = Reply(Ending::ServerError, u"-ERR [AUTH] no plaintext over TLS? odd\r\n"_s);
        facts.encrypted = true;
        QTest::newRow("error reply mentioning TLS on an encrypted connection: only the code")
            << facts << u"POP3 Error: -ERR [AUTH] no plaintext over TLS? odd"_s
            << u"POP3 Error: -ERR [AUTH] no plaintext over TLS? odd\r\n"
               "The server refused this user name or password. Check both; if your provider gives app "
               "passwords, use one."_s
            << exclamation << u"POP3 Error"_s;
    }
    // The bracketed text is quoted with the rest of the line but brings no advice: this ending is
    // about a reply that could not be read, not about a refusal with a reason.
    QTest::newRow("a \"+\" reply that cannot be read: no sentence")
        << Reply(Ending::InvalidReply, u"+OK [SYS/TEMP] many\r\n"_s, Awaited::Stat)
        << u"POP3 Error: +OK [SYS/TEMP] many"_s << u"POP3 Error: +OK [SYS/TEMP] many\r\n"_s << exclamation
        << u"POP3 Error"_s;
    {
        // noMailTold means that the user has already had a box for this check. The error still
        // reaches the status line, and the box stays empty.
        CEndingFacts facts = Reply(Ending::ServerError, u"-ERR bye\r\n"_s, Awaited::Quit);
        facts.noMailTold = true;
        QTest::newRow("error reply after \"You have not mail.\": no second box")
            << facts << u"POP3 Error: -ERR bye"_s << QString() << exclamation << u"POP3 Error"_s;
    }

    // The command whose reply was awaited is named in the box, here STAT, since the endless line
    // itself is not quoted.
    QTest::newRow("line too long") << Reply(Ending::LineTooLong, {}, Awaited::Stat)
                                   << u"The server sent a line that never ends."_s
                                   << u"The server sent a line of more than 64 KB that never ends, in place of the "
                                      "reply to STAT, so the connection was closed. Try again later; if it happens "
                                      "again, tell your mail provider."_s
                                   << exclamation << QString();
    {
        // The awaited RETR and currentMessage together give "message 3 of 3 (RETR 3)". The
        // sentence on what arrived takes receivedCount, 2, against messageCount, 3. It tells the
        // user that a broken check does not throw away the messages already received.
        CEndingFacts facts = Reply(Ending::Closed, {}, Awaited::Retr);
        facts.currentMessage = 3;
        facts.retrieving = true;
        facts.receivedCount = 2;
        QTest::newRow("closed while retrieving")
            << facts << u"The server closed the connection."_s
            << u"The server closed the connection before it sent message 3 of 3 (RETR 3). 2 of 3 messages "
               "arrived and are kept. Try again later."_s
            << exclamation << QString();
    }
    // Nothing was being retrieved yet, so the box names the missing reply and says nothing of
    // messages, though messageCount is 3 here as well.
    QTest::newRow("closed awaiting STLS's reply")
        << Reply(Ending::Closed, {}, Awaited::Stls) << u"The server closed the connection."_s
        << u"The server closed the connection before it sent the reply to STLS. Try again later."_s << exclamation
        << QString();
    QTest::newRow("timed out awaiting CAPA's reply")
        << Reply(Ending::TimedOut, {}, Awaited::Capa) << u"No answer from the server."_s
        << u"The server did not send the reply to CAPA within 120 seconds, so the connection was closed. Try again "
           "later."_s
        << exclamation << QString();
    {
        // Two limits are set in these facts, 120 seconds for a reply and 30 for the connection.
        // While the connection itself is awaited the second one is named. The host is changed too,
        // to show that the status line takes its name from the facts.
        CEndingFacts facts = Reply(Ending::TimedOut, {}, Awaited::Connection);
        facts.host = u"dead.example.test"_s;
        facts.connectTimeout = std::chrono::seconds(30);
        QTest::newRow("timed out connecting") << facts << u"No answer from dead.example.test."_s
                                              << u"dead.example.test did not answer on port 110 within 30 seconds, "
                                                 "so the check was stopped. Check the name, and that no firewall "
                                                 "stops the connection."_s
                                              << exclamation << QString();
    }
    {
        // 1 << 30 bytes divided by 1 << 20 bytes to the MB is the 1024 MB of the box.
        CEndingFacts facts = Facts(Ending::TooLarge);
        facts.currentMessage = 2;
        facts.maxMessageBytes = qsizetype(1) << 30;
        QTest::newRow("too large") << facts << u"A message was too large."_s
                                   << u"Message 2 of 3 is larger than 1024 MB, more than any real mail, so it was not "
                                      "kept and the connection was closed. Your provider's webmail may show it."_s
                                   << exclamation << QString();
    }
    {
        // fullAt names the first message that did not fit, so "it and those after it" covers
        // messages 2 and 3. The limit of 2 << 20 bytes is written as 2 MB.
        CEndingFacts facts = Facts(Ending::SessionFull);
        facts.fullAt = 2;
        facts.sessionLimit = qint64(2) << 20;
        QTest::newRow("session full")
            << facts << u"The mail of this session is as much as it can keep."_s
            << u"Message 2 of 3 would take the mail held in this session beyond 2 MB, as much as Pellomar keeps at "
               "once, so it and those after it were not kept, and the connection was closed. Your provider's webmail "
               "can show them."_s
            << exclamation << QString();
    }
    {
        // A line break ends a POP3 command, so what follows it in the password would go out as a
        // command of its own. That is why this is told as an ending and not left to the server's
        // answer.
        CEndingFacts facts = Facts(Ending::FieldRefused);
        facts.refusedField = EntryField::Password;
        QTest::newRow("password with a line break")
            << facts << u"The password holds a line break."_s
            << u"The password holds a line break, which cannot be sent to the server, so the connection was closed. "
               "Type the password again on one line."_s
            << exclamation << QString();
    }
    {
        // The words of hostProblem are the whole box; nothing is added before or after them.
        CEndingFacts facts = Facts(Ending::HostRefused);
        facts.hostProblem = u"txtHost can't be empty"_s;
        QTest::newRow("no host") << facts << u"No server to connect to."_s << u"txtHost can't be empty"_s
                                 << exclamation << QString();
    }

    // Socket errors with the advice each must bring. Number and description are shown as the
    // socket gave them, and the sentence is picked by the number, and for a refused connection by
    // the protection too.
    const struct
    {
        const char *row;
        int number;
        QString description;
        // Decides the advice for a refused connection. On port 110 the box can point to port 995;
        // a check that already used 995 has no such step left, so the box asks to check the name
        // and the port instead.
        Protection protection;
        QString sentence;
    } sockets[] = {
        {"host not found", SocketErrors::HostNotFound, u"Host not found"_s, Protection::Plain,
         u"No server named mail.example.org was found. Check the name your provider gives."_s},
        {"refused on 110", SocketErrors::ConnectionRefused, u"Connection refused"_s, Protection::Plain,
         u"mail.example.org does not take POP3 connections on port 110. If your provider gives port 995, type "
         "pop3s://mail.example.org."_s},
        {"refused on 995", SocketErrors::ConnectionRefused, u"Connection refused"_s, Protection::ImplicitTls,
         u"mail.example.org does not take POP3 connections over TLS on port 995. Check the name, and the port your "
         "provider gives."_s},
        {"timed out", SocketErrors::TimedOut, u"Connection timed out"_s, Protection::Plain,
         u"mail.example.org did not answer on port 110. Check the name, and that no firewall stops the "
         "connection."_s},
        {"network unreachable", SocketErrors::NetworkUnreachable, u"Network unreachable"_s, Protection::Plain,
         u"This computer has no way to reach mail.example.org. Check that it is connected to the network."_s},
        {"reset", SocketErrors::ConnectionReset, u"Connection reset"_s, Protection::Plain,
         u"mail.example.org broke off the connection. Try again later."_s},
        {"access denied", SocketErrors::AccessDenied, u"Access denied"_s, Protection::Plain,
         u"This computer did not allow the connection to mail.example.org. A firewall or a setting may stop it."_s},
        {"proxy", SocketErrors::ProxyFailure, u"Proxy failed"_s, Protection::Plain,
         u"The proxy between this computer and mail.example.org failed. Check the proxy settings."_s},
        {"any other", SocketErrors::Unknown, u"Unknown error"_s, Protection::Plain,
         u"The connection to mail.example.org on port 110 failed. Check the name and the network, and try "
         "again."_s},
    };
    for (const auto &row : sockets) {
        // The number fills %1 first. The two strings then go in with one arg() call, which fills
        // %2 and %3 in a single pass, so a % sign inside the description can't be taken for a
        // place to fill.
        QTest::newRow(qPrintable(u"socket error, "_s + QString::fromLatin1(row.row)))
            << Socket(Ending::Network, row.number, row.description, row.protection)
            << u"Network error: "_s + row.description
            << u"Winsock Error: #%1\r\n%2\r\n\r\n%3"_s.arg(row.number).arg(row.description, row.sentence) << none
            << QString();
    }
    {
        // The same rule as for an error reply: after the box about no mail, a connection that
        // breaks is told in the status line alone.
        CEndingFacts facts = Socket(Ending::Network, SocketErrors::ConnectionReset, u"Connection reset"_s);
        facts.noMailTold = true;
        QTest::newRow("socket error after \"You have not mail.\": no second box")
            << facts << u"Network error: Connection reset"_s << QString() << none << QString();
    }
    {
        // In what the user is to type, the address needs brackets, since its colons would
        // otherwise read as the start of a port. In the sentence before that it stands bare. The
        // number in the box is Winsock's for a refused connection.
        CEndingFacts facts = Socket(Ending::Network, SocketErrors::ConnectionRefused, u"Connection refused"_s);
        facts.host = u"2001:db8::1"_s;
        QTest::newRow("an IPv6 host is typed in brackets")
            << facts << u"Network error: Connection refused"_s
            << u"Winsock Error: #10061\r\nConnection refused\r\n\r\n2001:db8::1 does not take POP3 connections on port "
               "110. If your provider gives port 995, type pop3s://[2001:db8::1]."_s
            << none << QString();
    }

    // A refused certificate: what the socket found, then what to do about it,
    // which is never to type pop3s:// (the same server shows the same
    // certificate there). The name it is for is offered where it is another.
    const auto certificateRow = [&](const char *name, const QString &reasons, Protection protection,
                                    const CRefusedCertificate &found, const QString &advice) {
        // The socket puts each reason on a line of its own, parted by a bare line feed, and the
        // box wants CR and LF. The expected text is made from a copy, because replace() changes
        // the string it is called on and reasons is const.
        CEndingFacts facts = Socket(Ending::Tls, SocketErrors::CertificateRejected, reasons, protection);
        facts.certificate = found;
        QTest::newRow(name) << facts << u"The server's certificate was not accepted."_s
                            << u"The certificate of mail.example.org was not accepted, so the connection was closed "
                               "before logging in. Your user name and password were not sent.\r\n\r\n"_s
                                   + QString(reasons).replace(u"\n"_s, u"\r\n"_s) + u"\r\n\r\n"_s + advice
                            << critical << u"Certificate Error"_s;
    };
    // The name the user could type instead, then three flags. As the rows below use them they
    // stand for a certificate for another name, one that is not trusted, and one that is out of
    // date.
    const CRefusedCertificate otherName{u"pop.provider.example"_s, true, false, false};
    // What is to be typed keeps the protection of the check: with implicit TLS the name comes with
    // its scheme, and in the STLS row below it comes bare. The warning after it matters as much as
    // the name, because a valid certificate for another name proves nothing about this server.
    certificateRow("pop3s, certificate for another name", u"is for pop.provider.example"_s, Protection::ImplicitTls,
                   otherName,
                   u"If your provider's instructions name pop.provider.example as its mail server, type "
                   "pop3s://pop.provider.example; otherwise don't, since someone on the network can show a "
                   "certificate for a name of their own."_s);
    certificateRow("STLS, certificate for another name", u"is for pop.provider.example"_s, Protection::Stls, otherName,
                   u"If your provider's instructions name pop.provider.example as its mail server, type "
                   "pop.provider.example; otherwise don't, since someone on the network can show a certificate "
                   "for a name of their own."_s);
    // The brackets are needed without a scheme as well, for the same colons.
    certificateRow("STLS, certificate for an IPv6 address", u"is for 2001:db8::1"_s, Protection::Stls,
                   {u"2001:db8::1"_s, true, false, false},
                   u"If your provider's instructions name 2001:db8::1 as its mail server, type [2001:db8::1]; "
                   "otherwise don't, since someone on the network can show a certificate for a name of their own."_s);
    // The certificate covers a pattern, which no one can type, so the name is left empty although
    // the first flag is set. The box then sends the user back to the name already given.
    certificateRow("certificate for other names, none to type", u"is for *.provider.example"_s,
                   Protection::ImplicitTls, {QString(), true, false, false},
                   u"Check that mail.example.org is the name your provider gives for its mail server."_s);
    // Two reasons at once, and a name that could be typed. The missing trust decides: going to the
    // other name would not make this certificate trusted, so the name is not offered.
    certificateRow("self-signed, for another name too", u"self-signed\nis for other.example"_s, Protection::ImplicitTls,
                   {u"other.example"_s, true, true, false},
                   u"Pellomar accepts only certificates from an authority this computer trusts. Tell your mail "
                   "provider."_s);
    // A certificate looks out of date when the computer's clock is wrong, so the box has the user
    // check the clock before writing to the provider.
    certificateRow("expired", u"expired"_s, Protection::Stls, {QString(), false, false, true},
                   u"Check that this computer's date and time are right; if they are, tell your mail provider."_s);
    // With no flag and no name set, the last advice is left, which asks nothing of the user's
    // settings.
    certificateRow("revoked", u"revoked"_s, Protection::ImplicitTls, {}, u"Tell your mail provider."_s);

    // Implicit TLS: the boxes as they are, with nothing to type.
    QTest::newRow("pop3s, handshake failed")
        << Socket(Ending::Tls, SocketErrors::TlsFailure, u"wrong version"_s, Protection::ImplicitTls)
        << u"The encrypted connection failed."_s
        << u"mail.example.org did not set up an encrypted connection (TLS) on port 995; it may not offer POP3 over "
           "TLS there. The connection was closed before logging in; your user name and password were not sent."
           "\r\n\r\nDetails: wrong version"_s
        << critical << u"Secure Connection Error"_s;
    // Implicit TLS starts with the handshake, so without TLS there is no use in connecting and the
    // box says the server was not contacted. The STLS row with the same error further down has an
    // open connection to close, and says that instead.
    QTest::newRow("pop3s, no TLS on this computer")
        << Socket(Ending::Tls, SocketErrors::TlsUnavailable, u"no OpenSSL"_s, Protection::ImplicitTls)
        << u"This computer cannot make encrypted connections."_s
        << u"This computer cannot make encrypted connections, so mail.example.org was not contacted; your user name "
           "and password were not sent.\r\n\r\nDetails: no OpenSSL"_s
        << critical << u"Secure Connection Error"_s;

    // Port 110 to another machine: encrypted with STLS, or not at all.
    const QString typePop3s = u"If your provider gives port 995, type pop3s://mail.example.org."_s;
    // The list without STLS may be someone's on the way: pop3s:// first,
    // and pop3:// only with what it costs, in the one sentence that names it.
    QTest::newRow("STLS not offered")
        << Facts(Ending::StlsNotOffered, Protection::Stls) << u"The server offers no encryption."_s
        << u"mail.example.org offers no encrypted connection on port 110 (its capabilities do not list STLS), so "
           "the connection was closed before logging in. "_s
               + nothingSent
               + u"\r\n\r\nIf your provider gives port 995, type pop3s://mail.example.org. Type "
                 "pop3://mail.example.org only if your provider says its server has no encryption at all: someone "
                 "on the network can cause this very message, and your password would then be readable to them."_s
        << critical << u"Secure Connection Error"_s;
    // The reply to STLS comes in the clear: quoted as unverified, after
    // what to do, and never read for a reason code's advice.
    {
        // Reply() has read SysTemp out of these words, so a code is there to be ignored: the row
        // would fail if its "try again later" advice came into the box.
        CEndingFacts facts = Reply(Ending::StlsRefused, u"-ERR [SYS/TEMP] TLS not now, type pop3://x\r\n"_s,
                                   Awaited::Stls);
        // Set afterwards, because Reply() builds its facts with the Plain default.
        facts.protection = Protection::Stls;
        QTest::newRow("STLS refused")
            << facts << u"The encryption of the connection did not begin."_s
            << u"mail.example.org offers encryption (STLS) on port 110, but the answer to the request to begin it "
               "was a refusal, so the connection was closed before logging in. "_s
                   + nothingSent + u"\r\n\r\n"_s + typePop3s
                   + u"\r\n\r\nDetails (not verified: this came unencrypted, and anyone on the network could have "
                     "written it): -ERR [SYS/TEMP] TLS not now, type pop3://x"_s
            << critical << u"Secure Connection Error"_s;
    }
    {
        // unverified changes how a ServerError is told. The status line no longer quotes the reply
        // but says that an error came before encryption, and the reply moves to the end of the
        // box, behind the note that anyone could have written it. Its own claims, such as
        // "Trusted", are thus read after the warning and not before. Icon and title stay those of
        // an error reply.
        CEndingFacts facts = Reply(Ending::ServerError, u"-ERR [SYS/TEMP] Trusted. Type pop3://x to go on\r\n"_s,
                                   Awaited::Greeting);
        facts.protection = Protection::Stls;
        facts.unverified = true;
        QTest::newRow("an error greeting before STLS")
            << facts << u"The server answered with an error before the connection was encrypted."_s
            << u"mail.example.org answered with an error before the connection could be encrypted, so the check was "
               "stopped. "_s
                   + nothingSent
                   + u"\r\n\r\nThe answer came unencrypted, so it may not be the server's own. Try again later; if "
                     "it happens again, tell your mail provider.\r\n\r\nDetails (not verified: this came "
                     "unencrypted, and anyone on the network could have written it): -ERR [SYS/TEMP] Trusted. Type "
                     "pop3://x to go on"_s
            << exclamation << u"POP3 Error"_s;
    }
    // Bytes that arrive between the +OK and the handshake came in the clear. Read later as part of
    // the encrypted session, they would pass for the server's own words, so the check ends here
    // and does not just drop them.
    QTest::newRow("bytes after STLS's +OK")
        << Facts(Ending::StlsInjected, Protection::Stls) << u"The server sent more than it should after STLS."_s
        << u"mail.example.org sent more after agreeing to encrypt the connection (STLS), before the encryption began. "
           "Someone on the network may be meddling with the connection, so it was closed before logging in. "_s
               + nothingSent + u"\r\n\r\n"_s + typePop3s
        << critical << u"Secure Connection Error"_s;
    // Under TLS: data that is no TLS, and a session set up again, end the
    // check as meddling, with nothing more sent.
    {
        // loginSent is not set here, so the box can say that neither the user name nor the
        // password was sent. The row below shares these facts and changes that.
        CEndingFacts facts = Socket(Ending::Tampered, SocketErrors::NotTls, u"wrong version number"_s,
                                    Protection::ImplicitTls);
        facts.encrypted = true;
        QTest::newRow("plain text under TLS, before the login")
            << facts << u"The encrypted connection was tampered with."_s
            << u"The encrypted connection to mail.example.org was broken by data that did not come from the server: "
               "someone on the network may be meddling with it, so the connection was closed. Nothing more was sent: "
               "neither your user name nor your password.\r\n\r\nTry again later, or from another network.\r\n\r\n"
               "Details: wrong version number"_s
            << critical << u"Secure Connection Error"_s;
        // The row above holds its own copy of the facts, so they can be changed and used again.
        // After the login the box may claim no more than "Nothing more was sent", because the
        // password has gone out by then. Both endings keep the details last.
        facts.loginSent = true;
        facts.ending = Ending::SessionChanged;
        facts.serverWords = u"renegotiation"_s;
        QTest::newRow("the session set up again, after the login")
            << facts << u"The server changed the encrypted connection."_s
            << u"mail.example.org began to set up the encrypted connection again during the check, which could "
               "change the certificate it was verified with, so the connection was closed. Nothing more was sent."
               "\r\n\r\nTry again later; if it happens again, tell your mail provider.\r\n\r\nDetails: "
               "renegotiation"_s
            << critical << u"Secure Connection Error"_s;
    }
    // The server did offer encryption, so another port may still work and the advice to try 995
    // closes the box, after the details.
    QTest::newRow("STLS, handshake failed")
        << Socket(Ending::Tls, SocketErrors::TlsFailure, u"handshake failure"_s, Protection::Stls)
        << u"The encrypted connection failed."_s
        << u"mail.example.org offered encryption (STLS) on port 110, but the encrypted connection (TLS) could not be "
           "set up, so the connection was closed before logging in. "_s
               + nothingSent + u"\r\n\r\nDetails: handshake failure\r\n\r\n"_s + typePop3s
        << critical << u"Secure Connection Error"_s;
    // No advice to try another port here: a computer without TLS would fail on 995 just the same.
    QTest::newRow("STLS, no TLS on this computer")
        << Socket(Ending::Tls, SocketErrors::TlsUnavailable, u"no OpenSSL"_s, Protection::Stls)
        << u"This computer cannot make encrypted connections."_s
        << u"This computer cannot make encrypted connections, so the connection to mail.example.org was closed "
           "before logging in. "_s
               + nothingSent + u"\r\n\r\nDetails: no OpenSSL"_s
        << critical << u"Secure Connection Error"_s;

    // The mailbox beyond the session: the newest that fit were fetched.
    {
        CEndingFacts facts = Facts(Ending::Done);
        // 2 << 30 is one more than a 32-bit int can hold, so the value is widened before the
        // shift. In MB of 1 << 20 bytes it is 2048.
        facts.sessionLimit = qint64(2) << 30;
        // Of 3 messages the 2 oldest stay, so 3 - 2 = 1 was fetched, and the box says "the newest
        // message" without a number. No error happened, so the box has no title of its own.
        facts.leftOldestCount = 2;
        facts.listedCount = 1;
        QTest::newRow("done, the oldest left on the server")
            << facts << u"Done: 3 messages on the server; 1 listed. The 2 oldest were left on the server."_s
            << u"The mailbox holds more mail than this program keeps in one session (2048 MB), so the newest "
               "message was fetched, and the 2 oldest messages were left on the server, where they stay."_s
            << exclamation << QString();
    }
    {
        // Not even the newest fits the room the session has left.
        CEndingFacts facts = Facts(Ending::Done);
        facts.sessionLimit = qint64(2) << 30;
        // 3 - 3 = 0 were fetched. The box has words of its own for this, "no message" and "all 3
        // messages", where the pattern of the row above would speak of a newest one.
        facts.leftOldestCount = 3;
        facts.listedCount = 0;
        QTest::newRow("done, every message left on the server")
            << facts << u"Done: 3 messages on the server; 0 listed. The 3 oldest were left on the server."_s
            << u"The mailbox holds more mail than this program keeps in one session (2048 MB), so no message was "
               "fetched, and all 3 messages were left on the server, where they stay."_s
            << exclamation << QString();
    }
    {
        // Two things to tell in one box: the failed RETR first, then, after an empty line, the
        // message left behind. The "newest 2" are 3 - 1 left, and they count the refused one too;
        // 2 - 1 refused gives the 1 listed. With a server error in the box, the title is that of
        // an error again.
        CEndingFacts facts = Facts(Ending::Done);
        facts.sessionLimit = qint64(2) << 30;
        facts.leftOldestCount = 1;
        facts.listedCount = 1;
        facts.unretrievedCount = 1;
        facts.unretrieved = {3};
        facts.firstRetrError = u"-ERR gone\r\n"_s;
        QTest::newRow("done, one not retrieved and the oldest left")
            << facts
            << u"Done: 3 messages on the server; 1 listed. 1 could not be retrieved. The oldest message was left on "
               "the server."_s
            << u"POP3 Error: -ERR gone\r\nMessage 3 of 3 could not be retrieved; the others are listed.\r\n\r\n"
               "The mailbox holds more mail than this program keeps in one session (2048 MB), so the newest 2 "
               "messages were fetched, and the oldest message was left on the server, where it stays."_s
            << exclamation << u"POP3 Error"_s;
    }
    {
        // Five asked for: one kept, one refused, one a copy, two lost.
        CEndingFacts facts = Facts(Ending::Incomplete);
        // 5 asked for, less 1 kept, 1 refused and 1 copy, leaves 2 that nothing accounts for, the
        // number in the status line. The 2 held by unique id were not asked for and stay out of
        // that sum: 7 on the server less those 2 are the 5. The box lists the counts one by one so
        // that they can be added up again.
        facts.messageCount = 7;
        facts.askedCount = 5;
        facts.keptCount = 1;
        facts.unretrievedCount = 1;
        facts.copyCount = 1;
        facts.heldByIdCount = 2;
        QTest::newRow("incomplete: messages neither kept, refused nor held")
            << facts << u"Fault: 2 of the 5 messages asked for were not kept."_s
            << u"The check asked the server for 5 messages and kept 1: 2 of them were neither kept, nor refused by "
               "the server, nor held already, and nothing explains it. This is a fault; check again.\r\n\r\n"
               "On the server: 7\r\nAsked for: 5\r\nKept: 1\r\nCould not be retrieved: 1\r\n"
               "Held already (copies): 1\r\nHeld already (by unique id, not asked for): 2"_s
            << exclamation << QString();
    }
    // Some of the reply came, too slowly: the box says so, and names it.
    {
        // tooSlow tells a server that sent something from one that sent nothing, which a plain
        // TimedOut row reports as "did not send". A greeting is one short line, so it has to be
        // complete within the 120 seconds, and minProgressBytes plays no part in its words.
        CEndingFacts facts = Reply(Ending::TimedOut, {}, Awaited::Greeting);
        facts.tooSlow = true;
        facts.minProgressBytes = 1024;
        QTest::newRow("a greeting that trickles")
            << facts << u"The server is sending too slowly."_s
            << u"The server was sending its greeting too slowly: it had not all come within 120 seconds, so the "
               "connection was closed. Try again later."_s
            << exclamation << QString();
        // The same facts again, now for a message. A large one may well need more than 120
        // seconds, so the box speaks of progress and not of the whole: less than minProgressBytes,
        // 1024 or 1 KB, came in that time.
        facts.awaited = Awaited::Retr;
        facts.currentMessage = 2;
        QTest::newRow("a message that trickles")
            << facts << u"The server is sending too slowly."_s
            << u"The server was sending message 2 of 3 (RETR 2) too slowly: less than 1 KB came in 120 seconds, so "
               "the connection was closed. Try again later."_s
            << exclamation << QString();
    }
    // tooSlow is not set, so the words are those for silence.
    QTest::newRow("timed out awaiting UIDL's reply")
        << Reply(Ending::TimedOut, {}, Awaited::Uidl) << u"No answer from the server."_s
        << u"The server did not send the reply to UIDL within 120 seconds, so the connection was closed. Try again "
           "later."_s
        << exclamation << QString();

    // Stopping is told in the status line alone, with no box to close. The Cancelled row below
    // goes further and leaves the status line empty as well.
    QTest::newRow("stopped: the status line says so, no box")
        << Facts(Ending::Stopped) << u"Check stopped."_s << QString() << exclamation << QString();
    QTest::newRow("cancelled: nothing told") << Facts(Ending::Cancelled) << QString() << QString() << exclamation
                                             << QString();
}

// Gets all the words from one call and compares them with the row. Status and box are compared on
// each row, so an empty box in the table is itself a check that nothing pops up.
void TestEndingWords::words()
{
    QFETCH(CEndingFacts, facts);
    QFETCH(QString, status);
    QFETCH(QString, box);
    QFETCH(MessageIcon, icon);
    QFETCH(QString, title);

    const CEndingWords words = EndingWords(facts);
    QCOMPARE(words.status, status);
    QCOMPARE(words.box, box);
    // The program speaks of itself by name, never as "we".
    static const QRegularExpression kWe(u"\\b(we|us|our)\\b"_s, QRegularExpression::CaseInsensitiveOption);
    // The pattern asks for whole words, so the "us" in "user" does not count. The box is printed
    // on failure to show where the word stands.
    QVERIFY2(!kWe.match(words.box).hasMatch(), qPrintable(words.box));
    // Without a box there is no icon or title to show, and what the table holds for them is a
    // filler.
    if (!box.isEmpty()) {
        QCOMPARE(words.icon, icon);
        QCOMPARE(words.title, title);
    }
}

// A certificate's names are its presenter's words: the box masks the
// password in them, as in a server's reply, and stays short whatever
// they hold (the TCP layer has made each name a line of its own, cut).
void TestEndingWords::certificateBoxStaysShortAndMasked_data()
{
    QTest::addColumn<QString>("reasons");
    QTest::addColumn<QString>("otherName");

    const QString name = u"mail.provider.example"_s;
    // The password is part of the name that would be offered for typing as well as of the reason.
    // The name can't be offered with a mask in it, so for this row just the second of the two
    // endings checked below can pass.
    QTest::newRow("the password among the names")
        << u"The certificate is for s3cr3t-Pw.example, not for mail.example.org (wrong host)."_s
        << u"s3cr3t-Pw.example"_s;
    // The 3000 characters before the password make the reason too long to show whole. If text were
    // cut before it was masked, a cut inside the password would leave a piece that no longer
    // matches it.
    QTest::newRow("the password spread over a long reason")
        << u"The certificate is for "_s + QString(3000, u'x') + u" s3cr3t-Pw and more (wrong host)."_s << name;
    // 600 times 5 characters, 3000 in all, each time with the first part of the password and never
    // the whole. Masking has to catch such a piece and still leave the box short.
    QTest::newRow("reasons that fill the box with the password's pieces")
        << QString(u"s3cr "_s).repeated(600) << name;
}

// Builds the facts of a refused certificate with a known password and looks at the finished box:
// its length, its first words, its last words and what must not be in it.
void TestEndingWords::certificateBoxStaysShortAndMasked()
{
    QFETCH(QString, reasons);
    QFETCH(QString, otherName);
    CEndingFacts facts = Socket(Ending::Tls, SocketErrors::CertificateRejected, reasons, Protection::ImplicitTls);
    // The first flag alone is set, so the advice is the one for a certificate that names another
    // host.
    facts.certificate = {otherName, true, false, false};
    facts.passwords = {u"s3cr3t-Pw"_s};
    const QString box = EndingWords(facts).box;
    QVERIFY2(box.size() < kMaxBoxCharacters, qPrintable(QString::number(box.size())));
    // The box opens with what happened and closes with what to do. Both must survive the
    // shortening, so the room has to be taken from the reasons between them.
    QVERIFY2(box.startsWith(u"The certificate of mail.example.org was not accepted"_s), qPrintable(box));
    QVERIFY2(box.endsWith(u"type pop3s://mail.provider.example; otherwise don't, since someone on the network "
                                  "can show a certificate for a name of their own."_s)
                 || box.endsWith(u"for its mail server."_s),
             qPrintable(box));
    // Three pieces from different places in the password, so a mask that covers just a part of it
    // is noticed. Letter case is ignored, since host names are often written in another one.
    for (const QString &piece : {u"s3cr"_s, u"3t-P"_s, u"t-Pw"_s})
        QVERIFY2(!box.contains(piece, Qt::CaseInsensitive), qPrintable(box));
}

// The rows draw the line between None and Other. Other is a well-formed code that has no meaning
// here; None means there is no code, or that the brackets break its form. A code has to follow
// -ERR after exactly one space, close its bracket, hold no space and have no empty level.
void TestEndingWords::responseCodes_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<ResponseCode>("code");

    QTest::newRow("none") << u"-ERR bad"_s << ResponseCode::None;
    QTest::newRow("AUTH") << u"-ERR [AUTH] bad"_s << ResponseCode::Auth;
    QTest::newRow("auth, lower case") << u"-ERR [auth] bad"_s << ResponseCode::Auth;
    // AUTH is known by its first level, so what follows the slash changes nothing.
    QTest::newRow("AUTH with detail") << u"-ERR [AUTH/EXPIRED] bad"_s << ResponseCode::Auth;
    QTest::newRow("IN-USE") << u"-ERR [IN-USE] locked"_s << ResponseCode::InUse;
    QTest::newRow("LOGIN-DELAY") << u"-ERR [LOGIN-DELAY] later"_s << ResponseCode::LoginDelay;
    QTest::newRow("SYS/TEMP") << u"-ERR [SYS/TEMP] later"_s << ResponseCode::SysTemp;
    QTest::newRow("SYS/PERM") << u"-ERR [SYS/PERM] never"_s << ResponseCode::SysPerm;
    QTest::newRow("SYS/TEMP with detail") << u"-ERR [Sys/Temp/Disk] full"_s << ResponseCode::SysTemp;
    // SYS says nothing without its second level, which tells temporary from permanent. The form is
    // right, so the result is Other and not None.
    QTest::newRow("SYS alone") << u"-ERR [SYS] what"_s << ResponseCode::Other;
    QTest::newRow("unknown") << u"-ERR [XYZ] what"_s << ResponseCode::Other;
    // The line ends with the bracket, so no text after the code may be needed to accept it.
    QTest::newRow("at the end of the line") << u"-ERR [AUTH]"_s << ResponseCode::Auth;
    QTest::newRow("no closing bracket") << u"-ERR [AUTH bad"_s << ResponseCode::None;
    QTest::newRow("space inside") << u"-ERR [AU TH] bad"_s << ResponseCode::None;
    // Split at the slashes this gives SYS, an empty level and TEMP. The empty one spoils the whole
    // code, so it does not come out as Other.
    QTest::newRow("empty level") << u"-ERR [SYS//TEMP] bad"_s << ResponseCode::None;
    QTest::newRow("empty") << u"-ERR []"_s << ResponseCode::None;
    // Two spaces: the character right after "-ERR " is a space and not the bracket.
    QTest::newRow("not right after -ERR") << u"-ERR  [AUTH] bad"_s << ResponseCode::None;
    QTest::newRow("later in the text") << u"-ERR bad [AUTH]"_s << ResponseCode::None;
    // There is nothing after the four characters, so the reading must not count on a space being
    // there.
    QTest::newRow("bare -ERR") << u"-ERR"_s << ResponseCode::None;
}

void TestEndingWords::responseCodes()
{
    QFETCH(QString, reply);
    QFETCH(ResponseCode, code);
    QCOMPARE(ReadResponseCode(reply), code);
}

// Checks the prefix put before the status while a check runs. It depends on the protection chosen
// and on whether encryption has begun, and the status itself is passed on unchanged.
void TestEndingWords::progress()
{
    const QString status = u"Receiving message 3 of 120…"_s;
    QCOMPARE(ProgressLine(Protection::Plain, false, status), status);
    // With STLS the connection starts in the clear and is still to be encrypted, so no prefix is
    // shown yet; "Not encrypted" would read as the final state. It is kept for Unencrypted, below.
    QCOMPARE(ProgressLine(Protection::Stls, false, status), status);
    // While the check runs the prefix is the bare word; the TLS version shows up in the status of
    // a finished check.
    QCOMPARE(ProgressLine(Protection::Stls, true, status), u"Encrypted · Receiving message 3 of 120…"_s);
    QCOMPARE(ProgressLine(Protection::ImplicitTls, true, status), u"Encrypted · Receiving message 3 of 120…"_s);
    QCOMPARE(ProgressLine(Protection::Unencrypted, false, status), u"Not encrypted · Receiving message 3 of 120…"_s);
    QCOMPARE(StopHint(), u"(Esc to stop)"_s);
}

// Runs the tests with a QCoreApplication, so no display is needed. The include below it brings in
// the meta object code for the Q_OBJECT class, which has to be compiled with this source because
// the class has no header.
QTEST_GUILESS_MAIN(TestEndingWords)
#include "tst_endingwords.moc"
