#include "retrieval/cserveraddress.h"

#include "message/messagetext.h"

#include <QHostAddress>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// What to type, where what was typed gives nothing better to suggest.
const QString kTypeAServer = u"Type the POP3 server your provider gives, such as pop3s://pop.example.com."_s;

// Whether the socket would read a name ending in this label as an IPv4
// number: both QHostAddress and getaddrinfo (inet_aton) take a decimal,
// octal or "0x" hexadecimal number for any of one to four parts, so
// "2130706433", "0177.1", "0x7f000001" and "1.2.3.0x4" are all addresses
// to them. Any name whose other labels are not numbers fails as an address
// and is looked up instead, so the last label decides.
bool IsNumberLabel(QStringView label)
{
    const auto all = [](QStringView digits, auto isDigit) {
        return !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), isDigit);
    };
    const auto isDecimal = [](QChar c) { return c >= u'0' && c <= u'9'; };
    const auto isHex = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    if (label.startsWith(u"0x"_s, Qt::CaseInsensitive))
        return all(label.sliced(2), isHex);
    return all(label, isDecimal);
}

// A DNS name (RFC 1123 labels; "_" is let through, as some internal names
// have it) whose last label is not a number, which would make the whole a
// mistyped address. International names are judged by their ASCII form,
// which is also what the socket looks up.
bool IsHostName(const QString &name)
{
    QString ascii = QString::fromLatin1(QUrl::toAce(name));
    if (ascii.endsWith(u'.'))
        ascii.chop(1);
    if (ascii.isEmpty() || ascii.size() > 253)
        return false;
    const QList<QStringView> labels = QStringView(ascii).split(u'.');
    for (const QStringView label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                              || c == u'-' || c == u'_';
            if (!allowed)
                return false;
        }
    }
    return !IsNumberLabel(labels.last());
}

bool IsIpv6(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

// Four decimal numbers of 0 to 255, as people write an IPv4 address. The
// socket's own parser also takes "10.1", "0x7f.1" and a bare "110", none of
// which a user means. A number with a leading zero is read as decimal here,
// and as octal by the socket and by most other programs ("010" is 8); such
// an address is refused, so *leadingZero says so.
bool IsIpv4(const QString &text, bool *leadingZero)
{
    *leadingZero = false;
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        int value = 0;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            return false;
        if (part.size() > 1 && part.front() == u'0')
            *leadingZero = true;
    }
    return true;
}

// What is quoted of the field in a box: enough to recognise it.
QString Quoted(const QString &typed)
{
    constexpr qsizetype kShown = 80;
    return u'"' + CutWithEllipsis(typed, kShown) + u'"';
}

// "Type X." for a suggestion made from what was typed, where it is short
// enough to read; else what to type in general.
QString TypeThis(const QString &suggestion)
{
    constexpr qsizetype kMostChars = 80;
    if (suggestion.size() > kMostChars)
        return kTypeAServer;
    return u"Type %1."_s.arg(suggestion);
}

} // namespace

// The field is read in three steps, one per part, as the host table of docs/behaviour.md
// reads it: the scheme chooses encryption and the port; a port typed after
// the host must be that port; the host is a name or an address. The port is
// cut off before the host is read but judged after it, since its sentences
// suggest the host as typed. A step that refuses gives the sentence for the
// user, each a plain sentence and then what to type.
namespace {

// A refusal: the sentence for the user, or nullopt when the step took its part.
using Refusal = std::optional<QString>;

// The scheme: "pop3s://" for TLS on 995, none for STLS on 110, "pop3://"
// for 110 unencrypted. *rest gets what follows it, one slash at its end dropped,
// which must be one word of visible characters with no user name in it.
Refusal ReadScheme(const QString &typed, CServerAddress *address, QString *rest)
{
    *rest = typed;
    const qsizetype schemeEnd = typed.indexOf(u"://"_s);
    if (schemeEnd >= 0) {
        const QString scheme = typed.first(schemeEnd).toLower();
        if (scheme == u"pop3s"_s) {
            address->security = CServerAddress::Security::Tls;
            address->port = CServerAddress::kPop3sPort;
        } else if (scheme == u"pop3"_s) {
            address->security = CServerAddress::Security::Cleartext;
        } else {
            return u"%1 is not a kind of server Pellomar can check. %2"_s.arg(
                Quoted(typed.first(schemeEnd) + u"://"_s), kTypeAServer);
        }
        *rest = typed.sliced(schemeEnd + 3);
        if (rest->endsWith(u'/'))
            rest->chop(1);
    } else if (typed.startsWith(u"pop3s:"_s, Qt::CaseInsensitive)
               || typed.startsWith(u"pop3:"_s, Qt::CaseInsensitive)) {
        const qsizetype colon = typed.indexOf(u':');
        return u"%1 lacks the two slashes after the colon. %2"_s.arg(
            Quoted(typed), TypeThis(typed.first(colon) + u"://"_s + typed.sliced(colon + 1)));
    }

    // Qt's address parsers stop at a NUL and skip spaces: what they are
    // given must be one word of visible characters.
    for (const QChar c : std::as_const(*rest)) {
        if (c.isSpace())
            return u"%1 is not a server's name: server names have no spaces. %2"_s.arg(Quoted(typed), kTypeAServer);
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return u"%1 is not a server's name. %2"_s.arg(Quoted(typed), kTypeAServer);
    }
    if (const qsizetype at = rest->lastIndexOf(u'@'); at >= 0) {
        // What follows the "@" is likely the server: suggested with the
        // scheme typed, where there is one.
        const QString server = typed.first(typed.size() - rest->size()) + rest->sliced(at + 1);
        return u"%1 holds an \"@\": the user name goes in the User Name field, and only the server's "
               "name here. %2"_s.arg(Quoted(typed), at + 1 == rest->size() ? kTypeAServer : TypeThis(server));
    }
    return std::nullopt;
}

// What follows the scheme, cut at the colon of a port.
struct HostAndPort
{
    QString host;
    std::optional<QString> port; // as typed, possibly empty
};

// A bare IPv6 address has colons of its own and never has a port; in
// brackets, a port may follow the closing one.
HostAndPort SplitPort(const QString &rest)
{
    const qsizetype colon = rest.lastIndexOf(u':');
    if (colon < 0 || IsIpv6(rest) || (rest.startsWith(u'[') && rest.at(colon - 1) != u']'))
        return {rest, std::nullopt};
    return {rest.first(colon), rest.sliced(colon + 1)};
}

// The port, when one was typed: only the one the scheme uses anyway. It is
// judged once the host is known to be sound, since the sentences name it.
Refusal ReadPort(const QString &typed, const HostAndPort &split, const CServerAddress &address)
{
    if (!split.port)
        return std::nullopt;
    const QString &port = *split.port;
    const bool digits = !port.isEmpty() && std::all_of(port.begin(), port.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    if (!digits)
        return u"%1 is not a server's name. %2"_s.arg(Quoted(typed), kTypeAServer);
    const qulonglong number = port.toULongLong();
    if (number == address.port)
        return std::nullopt;
    if (!address.ImplicitTls() && number == CServerAddress::kPop3sPort) {
        return u"Port %1 is for encrypted connections. %2"_s.arg(port, TypeThis(u"pop3s://"_s + split.host));
    }
    if (address.ImplicitTls() && number == CServerAddress::kPop3Port) {
        return u"pop3s:// always uses port %1. For port %2, leave out pop3s:// and the port. %3"_s.arg(
            QString::number(CServerAddress::kPop3sPort), QString::number(CServerAddress::kPop3Port),
            TypeThis(split.host));
    }
    // The host as typed, with the scheme chosen, without the port.
    QString withoutPort = split.host;
    if (address.security == CServerAddress::Security::Tls)
        withoutPort.prepend(u"pop3s://"_s);
    else if (address.security == CServerAddress::Security::Cleartext)
        withoutPort.prepend(u"pop3://"_s);
    // In one call: what was typed may hold a "%3" of its own.
    return u"Pellomar cannot use port %1: it connects on port %2, or on %3 for pop3s://. %4"_s.arg(
        port, QString::number(CServerAddress::kPop3Port), QString::number(CServerAddress::kPop3sPort),
        TypeThis(withoutPort));
}

// The host: an IPv6 address, bare or in brackets, an IPv4 address as people
// write it, or a host name. *host gets it as the socket takes it.
Refusal ReadHost(const QString &typed, const HostAndPort &split, QString *host)
{
    const QString &text = split.host;
    if (text.startsWith(u'[')) {
        if (text.endsWith(u']') && IsIpv6(text.sliced(1, text.size() - 2))) {
            *host = text.sliced(1, text.size() - 2);
            return std::nullopt;
        }
        return u"%1 is not an IPv6 address in brackets. Type the address as [2001:db8::1], or the server's "
               "name."_s.arg(Quoted(typed));
    }
    if (IsIpv6(text) && (!split.port || split.port->isEmpty())) {
        *host = text;
        return std::nullopt;
    }
    if (bool leadingZero = false; IsIpv4(text, &leadingZero)) {
        if (leadingZero) {
            return u"%1 has a number with a leading zero, which programs read in two ways (010 as ten "
                   "or as eight). Type the address without leading zeros."_s.arg(Quoted(typed));
        }
        *host = text;
        return std::nullopt;
    }
    if (IsHostName(text)) {
        *host = text;
        return std::nullopt;
    }
    return u"%1 is not a server's name. %2"_s.arg(Quoted(typed), kTypeAServer);
}

} // namespace

std::optional<CServerAddress> CServerAddress::Parse(const QString &text, QString *problem)
{
    const QString typed = text.trimmed();
    const auto refuse = [&](const QString &why) -> std::optional<CServerAddress> {
        *problem = why;
        return std::nullopt;
    };
    if (typed.isEmpty())
        return refuse(u"The Remote Host field holds no server. "_s + kTypeAServer);

    CServerAddress address;
    QString rest;
    if (const Refusal why = ReadScheme(typed, &address, &rest))
        return refuse(*why);
    const HostAndPort split = SplitPort(rest);
    if (const Refusal why = ReadHost(typed, split, &address.host))
        return refuse(*why);
    if (const Refusal why = ReadPort(typed, split, address))
        return refuse(*why);
    return address;
}
