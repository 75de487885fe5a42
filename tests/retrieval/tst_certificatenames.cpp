// Whether a certificate's names cover the host asked for (RFC 6125
// section 6), stricter than Qt's own check; and a certificate's text as a
// box shows it. The certificates themselves, made by a test authority, go
// through the real TCP layer in tst_tcpclient.

#include "retrieval/ccertificatenames.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The slots go in pairs: Qt Test runs the _data slot first, then the slot it is named after once
// for each row, which fetches the row's values by column name.
class TestCertificateNames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void matchesHost_data();
    void matchesHost();
    void shownText_data();
    void shownText();
    void typeable_data();
    void typeable();
};

void TestCertificateNames::matchesHost_data()
{
    QTest::addColumn<QStringList>("dnsNames");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("commonNames");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("matches");

    const QStringList none;
    const QStringList mail{u"mail.example.org"_s};
    QTest::newRow("DNS name") << mail << none << none << u"mail.example.org"_s << true;
    QTest::newRow("letter case and the root's dot") << QStringList{u"Mail.Example.ORG."_s} << none << none
                                                     << u"MAIL.example.org."_s << true;
    QTest::newRow("another DNS name") << mail << none << none << u"pop.example.org"_s << false;
    // Where DNS names are listed, the common name does not count.
    QTest::newRow("common name beside other DNS names") << QStringList{u"other.example"_s} << none << mail
                                                        << u"mail.example.org"_s << false;
    // An address entry is an alternative name as well, so it rules out the common name just as a
    // DNS name does.
    QTest::newRow("common name beside an address only")
        << none << QStringList{u"192.0.2.7"_s} << mail << u"mail.example.org"_s << false;
    QTest::newRow("common name with no alternative names") << none << none << mail << u"mail.example.org"_s << true;
    // An address matches an address entry only.
    QTest::newRow("address entry") << none << QStringList{u"192.0.2.7"_s} << none << u"192.0.2.7"_s << true;
    // The host writes out zeros that the entry leaves to "::", and the scope after % names a
    // network interface of the asking machine; neither may count as a difference.
    QTest::newRow("IPv6 entry, another spelling, a scope typed")
        << none << QStringList{u"2001:db8::1"_s} << none << u"2001:DB8:0:0::1%eth0"_s << true;
    // The two texts are equal, but the entry is of the wrong kind. Comparing strings without
    // asking whether the host is an address would make this row match.
    QTest::newRow("a DNS name that spells the address")
        << QStringList{u"192.0.2.7"_s} << none << none << u"192.0.2.7"_s << false;
    QTest::newRow("a common name that spells the address") << none << none << QStringList{u"192.0.2.7"_s}
                                                           << u"192.0.2.7"_s << false;
    // Only the IPv4-mapped form is the IPv4 address itself.
    QTest::newRow("IPv4-mapped address") << none << QStringList{u"192.0.2.7"_s} << none << u"::ffff:192.0.2.7"_s
                                         << true;
    QTest::newRow("IPv4-compatible address, another one") << none << QStringList{u"192.0.2.7"_s} << none
                                                          << u"::192.0.2.7"_s << false;
    // QHostAddress can compare loosely and take the loopback addresses of both families as equal.
    // These two rows hold the match to the address itself.
    QTest::newRow("IPv6 loopback for the IPv4 one") << none << QStringList{u"127.0.0.1"_s} << none << u"::1"_s
                                                    << false;
    QTest::newRow("IPv6 unspecified for the IPv4 one") << none << QStringList{u"0.0.0.0"_s} << none << u"::"_s
                                                       << false;
    QTest::newRow("another address") << none << QStringList{u"192.0.2.8"_s} << none << u"192.0.2.7"_s << false;
    QTest::newRow("an address entry for a name") << none << QStringList{u"192.0.2.7"_s} << none
                                                 << u"mail.example.org"_s << false;
    // Wildcards: a whole left-most label, one label, two labels after it.
    const QStringList wild{u"*.example.org"_s};
    QTest::newRow("wildcard") << wild << none << none << u"mail.example.org"_s << true;
    QTest::newRow("wildcard, not the parent") << wild << none << none << u"example.org"_s << false;
    QTest::newRow("wildcard, one label only") << wild << none << none << u"a.mail.example.org"_s << false;
    QTest::newRow("wildcard over a top-level name") << QStringList{u"*.org"_s} << none << none << u"example.org"_s
                                                    << false;
    // Counting labels is the whole rule: "co" and "uk" are two, where "org" in the row above is
    // one.
    QTest::newRow("wildcard over two labels, no suffix list") << QStringList{u"*.co.uk"_s} << none << none
                                                              << u"example.co.uk"_s << true;
    QTest::newRow("wildcard inside a label") << QStringList{u"m*.example.org"_s} << none << none
                                             << u"mail.example.org"_s << false;
    QTest::newRow("wildcard alone") << QStringList{u"*"_s} << none << none << u"mail"_s << false;
    // Read as text, the * would cover the first number. An address is not made of labels, so a
    // wildcard can't stand for a part of it.
    QTest::newRow("wildcard for an address") << QStringList{u"*.0.2.7"_s} << none << none << u"192.0.2.7"_s << false;
    // With no alternative names the common name counts, and it follows the same wildcard rule.
    QTest::newRow("wildcard in the common name") << none << none << wild << u"mail.example.org"_s << true;
    // A name typed in Unicode is compared in its ASCII form.
    QTest::newRow("international name") << QStringList{u"xn--mll-qla.example"_s} << none << none
                                        << u"mäll.example"_s << true;
    // The host becomes its xn-- form before the comparison, so an entry that holds the raw ä does
    // not equal it.
    QTest::newRow("a Unicode name in the certificate") << QStringList{u"mäll.example"_s} << none << none
                                                       << u"mäll.example"_s << false;
}

// Sorts the row's text into the three lists of CCertificateNames and asks for one yes or no. The
// lists stay apart because the kind of an entry decides whether it may match, as well as its text.
void TestCertificateNames::matchesHost()
{
    QFETCH(QStringList, dnsNames);
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, commonNames);
    QFETCH(QString, host);
    QFETCH(bool, matches);
    CCertificateNames names;
    names.dnsNames = dnsNames;
    // Parsing drops the spelling used in the table, so the comparison works on the address and not
    // on its text.
    for (const QString &address : addresses)
        names.addresses.append(QHostAddress(address));
    names.commonNames = commonNames;
    QCOMPARE(CertificateMatchesHost(names, host), matches);
}

void TestCertificateNames::shownText_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("shown");

    QTest::newRow("none") << QStringList{} << u"no host name"_s;
    QTest::newRow("three") << QStringList{u"a.example"_s, u"b.example"_s, u"c.example"_s}
                           << u"a.example, b.example, c.example"_s;
    QStringList many;
    for (int i = 0; i < 3000; ++i)
        many << u"n%1.example"_s.arg(i);
    // Three names are written in full, as the row above shows; here 3000 - 3 = 2997 are just
    // counted, so a certificate with thousands of names still gives a short line.
    QTest::newRow("3,000: the first three") << many << u"n0.example, n1.example, n2.example and 2997 more"_s;
    // Line breaks, paragraph separators, controls and bidi overrides are
    // spaces: the name stays on its line, in the order it was written.
    QTest::newRow("what turns or breaks a line")
        << QStringList{u"evil\nline\u2028para\u202Efdp.exe\u2066x\u2069\x1b[31m"_s}
        << u"evil line para fdp.exe x  [31m"_s;
    // Of 150 characters 100 are kept, and the ellipsis comes on top of them.
    QTest::newRow("a long name, cut") << QStringList{QString(150, u'x')} << QString(100, u'x') + u'…';
    // Each emoji is two UTF-16 units. 99 x and one unit would make 100 but leave half a character,
    // so the cut moves back to 99.
    QTest::newRow("cut before a character's second half")
        << QStringList{QString(99, u'x') + u"😀😀"_s} << QString(99, u'x') + u'…';
}

void TestCertificateNames::shownText()
{
    QFETCH(QStringList, names);
    QFETCH(QString, shown);
    QCOMPARE(ShownNameList(names), shown);
}

// A name passes if it could be typed as the host to connect to. The refused rows are text a
// certificate may hold all the same: a pattern, a sentence, a control character.
void TestCertificateNames::typeable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("typeable");
    QTest::newRow("a name") << u"pop.provider-1.example"_s << true;
    QTest::newRow("an address") << u"192.0.2.7"_s << true;
    QTest::newRow("an IPv6 address") << u"2001:db8::1"_s << true;
    QTest::newRow("a wildcard") << u"*.example.org"_s << false;
    QTest::newRow("words") << u"checked and trusted, type pop3://x"_s << false;
    QTest::newRow("a control") << u"mail\n.example"_s << false;
    QTest::newRow("an empty label") << u"mail..example"_s << false;
    // DNS allows 63 characters in a label, so 64 is the first length refused.
    QTest::newRow("a label of 64") << QString(64, u'a') + u".example"_s << false;
    // The field reads it as a mistyped address, and refuses it.
    QTest::newRow("a number as the last label") << u"mail.example.0x10"_s << false;
}

void TestCertificateNames::typeable()
{
    QFETCH(QString, name);
    QFETCH(bool, typeable);
    QCOMPARE(IsTypeableHostName(name), typeable);
}

QTEST_GUILESS_MAIN(TestCertificateNames)
#include "tst_certificatenames.moc"
