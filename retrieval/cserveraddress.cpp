#include "cserveraddress.h"

#include <QHostAddress>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

const QString kExamples = u"Type a server's name, such as mail.example.org, or pop3s:// and the name "
                          "for an encrypted connection, such as pop3s://mail.example.org."_s;

// A DNS name (RFC 1123 labels; "_" is let through, as some internal names
// have it). International names are judged by their ASCII form.
bool IsHostName(const QString &name)
{
    QString ascii = QString::fromLatin1(QUrl::toAce(name));
    if (ascii.endsWith(u'.'))
        ascii.chop(1);
    if (ascii.isEmpty() || ascii.size() > 253)
        return false;
    for (const QStringView label : QStringView(ascii).split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                              || c == u'-' || c == u'_';
            if (!allowed)
                return false;
        }
    }
    return true;
}

bool IsIpv6(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool IsIpv4(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

} // namespace

std::optional<CServerAddress> CServerAddress::Parse(const QString &text, QString *problem)
{
    const QString typed = text.trimmed();
    const auto refuse = [&](const QString &why) -> std::optional<CServerAddress> {
        *problem = why + u' ' + kExamples;
        return std::nullopt;
    };
    if (typed.isEmpty())
        return refuse(u"The Remote Host field holds no server."_s);

    CServerAddress address;
    QString rest = typed;
    const qsizetype schemeEnd = typed.indexOf(u"://"_s);
    if (schemeEnd >= 0) {
        const QString scheme = typed.first(schemeEnd).toLower();
        if (scheme == u"pop3s"_s) {
            address.encrypted = true;
            address.port = kPop3sPort;
        } else if (scheme != u"pop3"_s) {
            return refuse(u"\"%1://\" is not a kind of server Pellomar can check."_s.arg(typed.first(schemeEnd)));
        }
        rest = typed.sliced(schemeEnd + 3);
        if (rest.endsWith(u'/'))
            rest.chop(1);
    }

    // Qt's address parsers stop at a NUL and skip spaces: what they are
    // given must be one word of visible characters.
    for (const QChar c : std::as_const(rest)) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return refuse(u"\"%1\" is not a server's name."_s.arg(typed));
    }
    if (rest.contains(u'@')) {
        return refuse(u"\"%1\" holds an \"@\": the user name goes into the User Name field, and only the "
                      "server's name here."_s.arg(typed));
    }
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close == rest.size() - 1 && IsIpv6(rest.sliced(1, close - 1))) {
            address.host = rest.sliced(1, close - 1);
            return address;
        }
        if (close > 0 && rest.sliced(close + 1).startsWith(u':'))
            return refuse(u"\"%1\" gives a port. Pellomar always uses port %2 for it."_s.arg(typed).arg(address.port));
        return refuse(u"\"%1\" is not an IPv6 address in brackets."_s.arg(typed));
    }
    // A bare IPv6 address has colons of its own; anything else with one
    // names a port.
    if (IsIpv6(rest)) {
        address.host = rest;
        return address;
    }
    if (const qsizetype colon = rest.lastIndexOf(u':'); colon >= 0) {
        const QString before = rest.first(colon);
        if (IsIpv4(before) || IsHostName(before))
            return refuse(u"\"%1\" gives a port. Pellomar always uses port %2 for it."_s.arg(typed).arg(address.port));
    }
    if (!IsIpv4(rest) && !IsHostName(rest))
        return refuse(u"\"%1\" is not a server's name."_s.arg(typed));
    address.host = rest;
    return address;
}
