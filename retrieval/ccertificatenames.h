#pragma once

#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

// The names a server's certificate is made out to, whether they cover the
// host a check asked for (RFC 6125 section 6), and how a box shows them.
//
// The match is stricter than Qt's own, which also takes the common name
// where DNS names are listed, and a DNS name or common name that spells the
// address asked for:
// - where the certificate lists DNS names or IP addresses (subjectAltName),
//   only they count, and the common name is ignored (section 6.4.4);
// - a host typed as an IP address matches only an IP address entry of the
//   same octets (an IPv4-mapped IPv6 address counts as its IPv4 address),
//   never a DNS name or a common name that spells it;
// - a DNS name matches letter case aside, with a trailing dot dropped on
//   both sides, and a host name typed in Unicode is compared in its ASCII
//   (punycode) form;
// - "*" stands only for a whole left-most label, one label that is not
//   empty ("*.example.org" covers "mail.example.org", not "example.org" nor
//   "a.b.example.org"), and only with at least two labels after it: "*.org"
//   covers nothing. There is no list of public suffixes, so "*.co.uk"
//   counts as any other; "f*.example.org" and "*" alone cover nothing.
struct CCertificateNames
{
    // subjectAltName's DNS names as the certificate spells them.
    QStringList dnsNames;
    // subjectAltName's IP addresses.
    QList<QHostAddress> addresses;
    // The subject's common names.
    QStringList commonNames;

    [[nodiscard]] static CCertificateNames Of(const QSslCertificate &certificate);

    // The names the certificate is for, as a box may list them: its DNS
    // names and addresses, or its common names where it lists none.
    [[nodiscard]] QStringList Listed() const;
};

// Whether the names cover host, as a check typed it (an IPv6 address
// without brackets, perhaps with a "%" scope, which does not count).
[[nodiscard]] bool CertificateMatchesHost(const CCertificateNames &names, const QString &host);

// A certificate's text as a box may quote it (it is the presenter's own,
// like a server's reply): each control character, line or paragraph
// separator and bidi embedding, override or isolate as a space, and cut to
// kShownNameCharacters with "…".
inline constexpr qsizetype kShownNameCharacters = 100;
[[nodiscard]] QString ShownCertificateText(const QString &text);

// A list of a certificate's names for a sentence: the first
// kShownNames, each as ShownCertificateText makes it, joined with ", ",
// then "and N more" for the rest; "no host name" for none.
inline constexpr qsizetype kShownNames = 3;
[[nodiscard]] QString ShownNameList(const QStringList &names);

// Whether name can be typed into the host field as it stands: whether
// the field reads it (CServerAddress::Parse) as that very host, an IP
// address or a host name. A wildcard name cannot be.
[[nodiscard]] bool IsTypeableHostName(const QString &name);
