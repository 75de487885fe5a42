#include "retrieval/ccertificatenames.h"

#include "message/messagetext.h"
#include "retrieval/cserveraddress.h"

#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A DNS name as compared: ASCII lower case, no trailing dot; empty for a
// name that is not ASCII (a certificate carries A-labels only).
QString ComparableName(QString name)
{
    if (name.endsWith(u'.'))
        name.chop(1);
    for (const QChar c : std::as_const(name)) {
        if (c.unicode() > 0x7e || c.unicode() < 0x21)
            return {};
    }
    return name.toLower();
}

// Whether one presented DNS name covers the reference name (both
// comparable).
bool NameCovers(const QString &presented, const QString &reference)
{
    if (presented.isEmpty() || reference.isEmpty())
        return false;
    if (!presented.startsWith(u"*."_s))
        return presented == reference;
    // "*" is the whole left-most label, with at least two labels after it.
    const QStringView parent = QStringView(presented).sliced(1); // ".example.org"
    if (parent.count(u'.') < 2 || parent.contains(u'*'))
        return false;
    if (!reference.endsWith(parent))
        return false;
    const QStringView label = QStringView(reference).first(reference.size() - parent.size());
    return !label.isEmpty() && !label.contains(u'.');
}

// The address a host names, where it is one: an IPv6 address's scope does
// not count, since a certificate cannot carry one.
QHostAddress AddressOf(const QString &host)
{
    QHostAddress address;
    if (!address.setAddress(host.section(u'%', 0, 0)))
        return {};
    return address;
}

} // namespace

CCertificateNames CCertificateNames::Of(const QSslCertificate &certificate)
{
    CCertificateNames names;
    const auto alternatives = certificate.subjectAlternativeNames();
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it) {
        if (it.key() == QSsl::DnsEntry) {
            names.dnsNames.append(it.value());
        } else if (it.key() == QSsl::IpAddressEntry) {
            // Qt spells an address entry it could not read as something
            // that is no address: an entry all the same, which matches none.
            QHostAddress address;
            if (!address.setAddress(it.value()))
                address = QHostAddress();
            names.addresses.append(address);
        }
    }
    // The map holds the entries of one kind last one first: in the
    // certificate's own order again, so that a box shows its first names.
    std::reverse(names.dnsNames.begin(), names.dnsNames.end());
    std::reverse(names.addresses.begin(), names.addresses.end());
    names.commonNames = certificate.subjectInfo(QSslCertificate::CommonName);
    return names;
}

QStringList CCertificateNames::Listed() const
{
    QStringList listed = dnsNames;
    for (const QHostAddress &address : addresses)
        listed.append(address.isNull() ? u"an address that cannot be read"_s : address.toString());
    return listed.isEmpty() ? commonNames : listed;
}

bool CertificateMatchesHost(const CCertificateNames &names, const QString &host)
{
    if (const QHostAddress address = AddressOf(host); !address.isNull()) {
        // Octet by octet, but for an IPv4 address written as IPv6
        // (::ffff:a.b.c.d), which a connection reaches as the IPv4 address
        // itself. Qt's default comparison also takes ::1 for 127.0.0.1, ::
        // for 0.0.0.0 and ::a.b.c.d for a.b.c.d: other addresses.
        return std::any_of(names.addresses.cbegin(), names.addresses.cend(), [&](const QHostAddress &listed) {
            return !listed.isNull() && listed.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
        });
    }
    QString typed = host;
    if (typed.endsWith(u'.'))
        typed.chop(1);
    const QString reference = ComparableName(QString::fromLatin1(QUrl::toAce(typed)));
    if (reference.isEmpty())
        return false;
    const bool listsNames = !names.dnsNames.isEmpty() || !names.addresses.isEmpty();
    const QStringList &presented = listsNames ? names.dnsNames : names.commonNames;
    return std::any_of(presented.cbegin(), presented.cend(),
                       [&](const QString &name) { return NameCovers(ComparableName(name), reference); });
}

QString ShownCertificateText(const QString &text)
{
    return CutWithEllipsis(WithoutControls(text), kShownNameCharacters);
}

QString ShownNameList(const QStringList &names)
{
    if (names.isEmpty())
        return u"no host name"_s;
    QStringList shown;
    for (qsizetype i = 0; i < std::min(names.size(), kShownNames); ++i)
        shown.append(ShownCertificateText(names[i]));
    if (names.size() <= kShownNames)
        return shown.join(u", "_s);
    return shown.join(u", "_s) + u" and %1 more"_s.arg(names.size() - kShownNames);
}

bool IsTypeableHostName(const QString &name)
{
    // The host field's own reading decides: a name to type is one that the
    // field reads as that very host.
    QString problem;
    const std::optional<CServerAddress> read = CServerAddress::Parse(name, &problem);
    return read && read->host == name;
}
