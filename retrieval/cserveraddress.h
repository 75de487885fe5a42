#pragma once

#include <QString>

#include <optional>

// Where a check connects, read from the host field: a host name (or an IP
// address) for POP3 on port 110, or "pop3s://" and a host for POP3 over
// TLS from the first byte (implicit TLS) on port 995. "pop3://" and a host
// is the plain kind spelt out.
struct CServerAddress
{
    static constexpr quint16 kPop3Port = 110;
    static constexpr quint16 kPop3sPort = 995;

    // As the socket takes it: an IPv6 address without its brackets.
    QString host;
    quint16 port = kPop3Port;
    bool encrypted = false;

    // What the user typed, read as an address; nullopt, with *problem set
    // to a sentence for the user, when it is not one. Spaces around it do
    // not count.
    [[nodiscard]] static std::optional<CServerAddress> Parse(const QString &text, QString *problem);
};
