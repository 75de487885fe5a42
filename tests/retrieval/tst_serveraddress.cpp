/*
 * Feeds typed host-field texts to CServerAddress::Parse and checks what comes back: an address
 * with host, port and security, or no address and a refusal text. Each check is a pair of slots: a
 * _data slot fills a table, and Qt Test runs its partner once per row, where QFETCH takes the
 * values out by column name. The parse pair looks for a fragment in a refusal and bounds its
 * length, the security pair checks the chosen encryption, and the refusalWords pair compares whole
 * refusal texts. The rows share no state, since each run has its own problem string, and no
 * connection is opened.
 */
#include "retrieval/cserveraddress.h"

#include <QTest>

using namespace Qt::StringLiterals;

// What the host field is read as, row by row as the host table of docs/behaviour.md
// gives it: the scheme, the port, the host.
class TestServerAddress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds the tests among the private slots and pairs parse_data with parse by name, so
    // renaming one without the other leaves the test without its rows.
    void parse_data();
    void parse();
    void security_data();
    void security();
    void refusalWords_data();
    void refusalWords();
};

// An empty host marks a refused row. parse() returns before it looks at port and encrypted there,
// so the plain and false in such rows are fillers that keep the columns aligned.
void TestServerAddress::parse_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<quint16>("port");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QString>("because"); // what the refusal must say

    // Typed quint16 because a value streamed into a row must have exactly its column's type; a
    // bare 110 would be an int.
    const quint16 plain = CServerAddress::kPop3Port;
    const quint16 tls = CServerAddress::kPop3sPort;
    // A plain name goes to the socket on port 110, as typed but for spaces
    // around it, an IPv6 address's brackets and a pop3:// before it.
    QTest::newRow("name") << u"mail.example.org"_s << u"mail.example.org"_s << plain << false << QString();
    // A name needs no dot, as long as it does not read as a number: compare 110 further down.
    QTest::newRow("one label") << u"localhost"_s << u"localhost"_s << plain << false << QString();
    QTest::newRow("spaces around") << u"  mail.example.org \t"_s << u"mail.example.org"_s << plain << false
                                   << QString();
    QTest::newRow("IPv4") << u"192.0.2.7"_s << u"192.0.2.7"_s << plain << false << QString();
    // The last colon must not be taken for a port separator here: split there, this would be host
    // 2001:db8: with port 1.
    QTest::newRow("bare IPv6") << u"2001:db8::1"_s << u"2001:db8::1"_s << plain << false << QString();
    QTest::newRow("IPv6 in brackets") << u"[2001:db8::1]"_s << u"2001:db8::1"_s << plain << false << QString();
    // The host stays in Unicode as typed; no xn-- form is expected in the result.
    QTest::newRow("international name") << u"post.bücher.example"_s << u"post.bücher.example"_s << plain << false
                                        << QString();
    QTest::newRow("trailing dot") << u"mail.example.org."_s << u"mail.example.org."_s << plain << false << QString();
    // Host and port equal those of the bare name; security_data tells the two apart, Cleartext
    // against StartTls.
    QTest::newRow("pop3:// spelt out") << u"pop3://mail.example.org"_s << u"mail.example.org"_s << plain << false
                                       << QString();
    // pop3s:// is implicit TLS on port 995.
    QTest::newRow("pop3s") << u"pop3s://mail.example.org"_s << u"mail.example.org"_s << tls << true << QString();
    // The scheme is matched whatever its case, while the host keeps its capitals. A single slash
    // at the end is dropped.
    QTest::newRow("pop3s upper case, slash")
        << u"POP3S://Mail.Example.org/"_s << u"Mail.Example.org"_s << tls << true << QString();
    QTest::newRow("pop3s IPv6") << u"pop3s://[::1]"_s << u"::1"_s << tls << true << QString();
    QTest::newRow("pop3s IPv4") << u"pop3s://127.0.0.1"_s << u"127.0.0.1"_s << tls << true << QString();
    QTest::newRow("pop3s trailing dot") << u"pop3s://mail.example.org."_s << u"mail.example.org."_s << tls << true
                                        << QString();
    // The scope after the percent sign belongs to the host and survives the removal of the
    // brackets.
    QTest::newRow("IPv6 scope") << u"pop3s://[fe80::1%2]"_s << u"fe80::1%2"_s << tls << true << QString();
    // The port that is used anyway may be given.
    QTest::newRow("port 110") << u"mail.example.org:110"_s << u"mail.example.org"_s << plain << false << QString();
    QTest::newRow("pop3s port 995") << u"pop3s://mail.example.org:995"_s << u"mail.example.org"_s << tls << true
                                    << QString();
    QTest::newRow("pop3s IPv6 port 995") << u"pop3s://[::1]:995"_s << u"::1"_s << tls << true << QString();
    QTest::newRow("pop3 port 995") << u"pop3://mail.example.org:995"_s << QString() << plain << false
                                   << u"Type pop3s://mail.example.org."_s;
    // Anything else is refused before a connection is made.
    QTest::newRow("only spaces") << u"   "_s << QString() << plain << false << u"holds no server"_s;
    QTest::newRow("unknown scheme") << u"imap://mail.example.org"_s << QString() << plain << false << u"\"imap://\""_s;
    QTest::newRow("web address") << u"https://mail.example.org/"_s << QString() << plain << false << u"\"https://\""_s;
    QTest::newRow("scheme alone") << u"pop3s://"_s << QString() << plain << false << u"not a server's name"_s;
    QTest::newRow("user in address") << u"pop3s://ann@mail.example.org"_s << QString() << plain << false
                                     << u"User Name"_s;
    QTest::newRow("port 995 without pop3s") << u"mail.example.org:995"_s << QString() << plain << false
                                            << u"Port 995 is for encrypted connections. Type "
                                               "pop3s://mail.example.org."_s;
    QTest::newRow("other port") << u"pop3s://mail.example.org:9995"_s << QString() << plain << false
                                << u"cannot use port 9995"_s;
    // The suggestion keeps the brackets, so it can be typed back as it stands.
    QTest::newRow("IPv6 other port") << u"[::1]:1110"_s << QString() << plain << false << u"Type [::1]."_s;
    // A colon with no digits after it does not fall back to the default port.
    QTest::newRow("empty port") << u"localhost:"_s << QString() << plain << false << u"not a server's name"_s;
    QTest::newRow("IPv6 empty port") << u"[::1]:"_s << QString() << plain << false << u"not a server's name"_s;
    // Chained QString::arg() calls would take a %3 inside text inserted earlier for a place marker
    // of their own. The quoted scope has to come out unchanged.
    QTest::newRow("a %3 in what is quoted")
        << u"pop3s://[fe80::1%3]:1110"_s << QString() << plain << false
        << u"cannot use port 1110: it connects on port 110, or on 995 for pop3s://. Type "
           "pop3s://[fe80::1%3]."_s;
    // The host is judged before the port: the port's sentences name it.
    QTest::newRow("bad host and port 995") << u"-mail:995"_s << QString() << plain << false << u"not a server's name"_s;
    QTest::newRow("no slashes") << u"pop3s:mail.example.org"_s << QString() << plain << false
                                << u"lacks the two slashes"_s;
    QTest::newRow("scheme twice") << u"pop3s://pop3s://mail.example.org"_s << QString() << plain << false
                                  << u"not a server's name"_s;
    // Read as octal by the socket, as decimal by people: which was meant?
    QTest::newRow("leading zeros") << u"192.168.001.010"_s << QString() << plain << false << u"leading zero"_s;
    // The first part is 8 in octal and 10 in decimal, so two different servers could be meant.
    QTest::newRow("leading zero, pop3s") << u"pop3s://010.0.0.1"_s << QString() << plain << false
                                         << u"leading zero"_s;
    // A lone 0 has the same value in octal and decimal, so it does not count as a leading zero.
    QTest::newRow("zeros alone") << u"0.0.0.0"_s << u"0.0.0.0"_s << plain << false << QString();
    QTest::newRow("a port number alone") << u"110"_s << QString() << plain << false << u"not a server's name"_s;
    // The classic address readers let the last part fill the remaining bytes, which makes this
    // 10.0.0.1.
    QTest::newRow("short address") << u"10.1"_s << QString() << plain << false << u"not a server's name"_s;
    QTest::newRow("hexadecimal address") << u"0x7f.0.0.1"_s << QString() << plain << false << u"not a server's name"_s;
    // The socket reads these as 127.0.0.1 or 1.2.3.4, not as names.
    QTest::newRow("one decimal number") << u"2130706433"_s << QString() << plain << false << u"not a server's name"_s;
    // 0177 is octal for 127, and the 1 fills the last three bytes: 127.0.0.1.
    QTest::newRow("octal, two parts") << u"0177.1"_s << QString() << plain << false << u"not a server's name"_s;
    QTest::newRow("one hexadecimal number") << u"0x7f000001"_s << QString() << plain << false
                                            << u"not a server's name"_s;
    QTest::newRow("hexadecimal, upper case, pop3s") << u"pop3s://0X7F000001"_s << QString() << plain << false
                                                    << u"not a server's name"_s;
    QTest::newRow("hexadecimal last part") << u"1.2.3.0x4"_s << QString() << plain << false << u"not a server's name"_s;
    // After the final dot there is nothing, so the label before it is the one that must be judged
    // as a number.
    QTest::newRow("hexadecimal, root dot") << u"0x7f000001."_s << QString() << plain << false
                                           << u"not a server's name"_s;
    // Normalising a host name for lookup maps full-width characters to ASCII, which would make
    // this 0x7f000001 after a check on the raw text had passed it.
    QTest::newRow("hexadecimal in full-width letters")
        << u"０ｘ７ｆ０００００１"_s << QString() << plain << false << u"not a server's name"_s;
    // Only the last label decides: a name under a domain is looked up.
    QTest::newRow("hexadecimal first label") << u"0x7f000001.example.org"_s << u"0x7f000001.example.org"_s << plain
                                             << false << QString();
    // g is no hexadecimal digit, so the last label is not a number, despite its 0x.
    QTest::newRow("last label like hexadecimal") << u"mail.0xfg"_s << u"mail.0xfg"_s << plain << false << QString();
    QTest::newRow("pop3s port 110") << u"pop3s://mail.example.org:110"_s << QString() << plain << false
                                    << u"pop3s:// always uses port 995. For port 110, leave out pop3s://"_s;
    // 65646 - 65536 = 110: cut to 16 bits, this port would pass for the permitted one. The refusal
    // must also show the number as typed.
    QTest::newRow("port beyond 65535") << u"mail.example.org:65646"_s << QString() << plain << false
                                       << u"cannot use port 65646"_s;
    // The field is 305 characters long, more than parse() allows for a whole refusal, so the
    // quotation has to be cut.
    QTest::newRow("long field, quoted short") << u"mail "_s + QString(300, u'x') << QString() << plain << false
                                              << u"xxx…\" is not a server's name"_s;
    QTest::newRow("address out of range") << u"999.1.1.1"_s << QString() << plain << false << u"not a server's name"_s;
    // The last label is a number, so this cannot pass as a name, and an IPv4 address has four
    // parts.
    QTest::newRow("five numbers") << u"1.2.3.4.5"_s << QString() << plain << false << u"not a server's name"_s;
    QTest::newRow("bad IPv6") << u"pop3s://[mail.example.org]"_s << QString() << plain << false << u"IPv6"_s;
    QTest::newRow("space inside") << u"mail example.org"_s << QString() << plain << false
                                  << u"not a server's name: server names have no spaces."_s;
    // The _s literal knows its length, so both NULs and the text after them reach Parse. Code that
    // stopped at the first NUL would see just 8141.
    QTest::newRow("NUL after an address")
        << u"8141\0\0+OK"_s << QString() << plain << false << u"not a server's name"_s;
    // CR LF ends a POP3 command line and DELE removes a message, so a host holding them must not
    // get through.
    QTest::newRow("line break") << u"mail.example.org\r\nDELE 1"_s << QString() << plain << false
                                << u"not a server's name"_s;
    QTest::newRow("path") << u"pop3s://mail.example.org/inbox"_s << QString() << plain << false
                          << u"not a server's name"_s;
    QTest::newRow("empty label") << u"mail..example.org"_s << QString() << plain << false << u"not a server's name"_s;
    QTest::newRow("hyphen first") << u"-mail.example.org"_s << QString() << plain << false << u"not a server's name"_s;
    // DNS allows at most 63 bytes in a label; this one has 64.
    QTest::newRow("label too long") << QString(64, u'a') + u".org"_s << QString() << plain << false
                                    << u"not a server's name"_s;
}

// Splits on the expected host: a refused row is checked by its message, an accepted one by the
// address. A failing QVERIFY or QCOMPARE returns from the function, so later lines may rely on
// earlier ones.
void TestServerAddress::parse()
{
    QFETCH(QString, typed);
    QFETCH(QString, host);
    QFETCH(quint16, port);
    QFETCH(bool, encrypted);
    QFETCH(QString, because);
    QString problem;
    const std::optional<CServerAddress> address = CServerAddress::Parse(typed, &problem);
    if (host.isEmpty()) {
        QVERIFY(!address);
        QVERIFY2(problem.contains(because), qPrintable(problem));
        // Says what to type, once: no general sentence after a specific one.
        QCOMPARE(problem.count(u"Type "_s), 1);
        // Counts both sample addresses together: a text ending in the general pop.example.com
        // advice gives 1, one that makes its own suggestion gives 0, and one that offers both
        // samples gives 2 and fails.
        QCOMPARE(problem.count(u"pop.example.com"_s) + problem.count(u"2001:db8::1"_s) <= 1, true);
        // Keeps a refusal readable however long the typed text was; the 300 x's above put this to
        // the test.
        QVERIFY(problem.size() < 300);
        return;
    }
    // Must come before the dereferences below, which are undefined on an empty optional. On
    // failure the log shows the refusal.
    QVERIFY2(address, qPrintable(problem));
    QCOMPARE(address->host, host);
    QCOMPARE(address->port, port);
    // False covers both StartTls and Cleartext; security() tells those two apart.
    QCOMPARE(address->ImplicitTls(), encrypted);
}

// How the connection is encrypted: by STLS for a plain name, from the first
// byte for pop3s://, never for pop3://, as typed.
void TestServerAddress::security_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<quint16>("port");
    QTest::addColumn<CServerAddress::Security>("security");

    using S = CServerAddress::Security;
    QTest::newRow("name") << u"mail.example.org"_s << CServerAddress::kPop3Port << S::StartTls;
    // Spelling out the default port does not change the encryption; the scheme, or its absence,
    // decides.
    QTest::newRow("name, port 110") << u"mail.example.org:110"_s << CServerAddress::kPop3Port << S::StartTls;
    // A loopback address gets no exception from Parse: it is StartTls like a name.
    QTest::newRow("loopback address") << u"127.0.0.1"_s << CServerAddress::kPop3Port << S::StartTls;
    QTest::newRow("pop3s") << u"pop3s://mail.example.org"_s << CServerAddress::kPop3sPort << S::Tls;
    QTest::newRow("pop3") << u"pop3://mail.example.org"_s << CServerAddress::kPop3Port << S::Cleartext;
    QTest::newRow("pop3, port 110") << u"pop3://mail.example.org:110"_s << CServerAddress::kPop3Port << S::Cleartext;
    QTest::newRow("POP3 upper case, IPv6") << u"POP3://[2001:db8::1]/"_s << CServerAddress::kPop3Port << S::Cleartext;
}

// The rows here are all acceptable input, so a refusal is a failure and its text is logged.
void TestServerAddress::security()
{
    QFETCH(QString, typed);
    QFETCH(quint16, port);
    QFETCH(CServerAddress::Security, security);
    QString problem;
    const std::optional<CServerAddress> address = CServerAddress::Parse(typed, &problem);
    QVERIFY2(address, qPrintable(problem));
    QCOMPARE(address->port, port);
    QCOMPARE(address->security, security);
}

// Each refusal whole: what is wrong in one plain sentence, then what to
// type, made from what was typed where it can be.
void TestServerAddress::refusalWords_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("words");
    // A null string, as opposed to the row of spaces in parse_data; both are answered as a field
    // without a server.
    QTest::newRow("empty") << QString()
                           << u"The Remote Host field holds no server. Type the POP3 server your provider gives, "
                              "such as pop3s://pop.example.com."_s;
    QTest::newRow("another scheme")
        << u"imap://mail.example.org"_s
        << u"\"imap://\" is not a kind of server Pellomar can check. Type the POP3 server your provider gives, "
           "such as pop3s://pop.example.com."_s;
    QTest::newRow("no slashes") << u"pop3s:mail.example.org"_s
                                << u"\"pop3s:mail.example.org\" lacks the two slashes after the colon. Type "
                                   "pop3s://mail.example.org."_s;
    // The suggestion is the typed text without "ann@", its scheme kept.
    QTest::newRow("a user name in it")
        << u"pop3s://ann@mail.example.org"_s
        << u"\"pop3s://ann@mail.example.org\" holds an \"@\": the user name goes in the User Name field, and only "
           "the server's name here. Type pop3s://mail.example.org."_s;
    QTest::newRow("port 995 without pop3s")
        << u"mail.example.org:995"_s
        << u"Port 995 is for encrypted connections. Type pop3s://mail.example.org."_s;
    // Port and closing slash are both left out of the suggestion, while the scheme stays.
    QTest::newRow("another port, with its scheme")
        << u"pop3s://mail.example.org:9995/"_s
        << u"Pellomar cannot use port 9995: it connects on port 110, or on 995 for pop3s://. Type "
           "pop3s://mail.example.org."_s;
    // Nothing usable can be built from this text, so the general advice with the sample server
    // stands in for a suggestion.
    QTest::newRow("not a name") << u"mail..example.org"_s
                                << u"\"mail..example.org\" is not a server's name. Type the POP3 server your "
                                   "provider gives, such as pop3s://pop.example.com."_s;
    // The quotation keeps 80 characters, the 6 of "pop3s:" and 74 x's, then an ellipsis. A
    // corrected address would hold 200 x's, so the general advice replaces it.
    QTest::newRow("a suggestion too long to read")
        << u"pop3s:"_s + QString(200, u'x')
        << u"\"pop3s:"_s + QString(74, u'x')
               + u"…\" lacks the two slashes after the colon. Type the POP3 server your provider gives, such as "
                 "pop3s://pop.example.com."_s;
}

// Compares the full text, so a change of wording, punctuation or quoting in these refusals has to
// be made in the table too.
void TestServerAddress::refusalWords()
{
    QFETCH(QString, typed);
    QFETCH(QString, words);
    QString problem;
    QVERIFY(!CServerAddress::Parse(typed, &problem));
    QCOMPARE(problem, words);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestServerAddress)
#include "tst_serveraddress.moc"
