#pragma once

#include <QString>

#include <optional>

// Where a check connects, read from the host field: a host name (or an IP
// address) for POP3 on port 110, encrypted with STLS (RFC 2595) unless the
// server is on this computer; "pop3s://" and a host for POP3 over TLS from
// the first byte (implicit TLS, RFC 8314) on port 995; "pop3://" and a host
// for POP3 on port 110 unencrypted, by the user's explicit choice.
struct CServerAddress
{
    static constexpr quint16 kPop3Port = 110;
    static constexpr quint16 kPop3sPort = 995;

    // As the socket takes it: an IPv6 address without its brackets.
    QString host;
    quint16 port = kPop3Port;
    // How the connection is to be encrypted.
    enum class Security {
        StartTls,  // typed plainly: STLS before the login, unless the peer is this computer
        Tls,       // pop3s://: TLS from the first byte
        Cleartext, // pop3://: never encrypted, as the user chose
    };
    Security security = Security::StartTls;

    [[nodiscard]] bool ImplicitTls() const { return security == Security::Tls; }

    // What the user typed, read as an address; nullopt, with *problem set
    // to a sentence for the user, when it is not one. Spaces around it do
    // not count.
    [[nodiscard]] static std::optional<CServerAddress> Parse(const QString &text, QString *problem);
};
