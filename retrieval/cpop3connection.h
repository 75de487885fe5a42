#pragma once

#include "retrieval/cpop3capabilities.h"
#include "retrieval/cserveraddress.h"

#include <QByteArray>
#include <QString>

#include <optional>

// One connection of a check, from the moment it is asked for: where it
// goes, what the server listed on it, how far its encryption is, and
// whether its peer is this computer. A check makes a new one, so nothing of
// an earlier connection is left.
struct CPop3Connection {
    // How the bytes go: in the clear; in the TLS handshake (from the start
    // for pop3s://, after STLS's "+OK" otherwise), when nothing is read or
    // answered; or encrypted, once the handshake is done.
    enum class Transport { Clear, Handshaking, Encrypted };

    CPop3Connection() = default;
    // A connection to server: its handshake comes first for pop3s://.
    explicit CPop3Connection(const CServerAddress &address);

    // Whether STLS took the connection to TLS (its handshake begun or done).
    [[nodiscard]] bool StlsStarted() const;
    [[nodiscard]] bool AwaitingHandshake() const { return transport == Transport::Handshaking; }
    [[nodiscard]] bool Encrypted() const { return transport == Transport::Encrypted; }

    CServerAddress server;
    Transport transport = Transport::Clear;
    // The TLS version the handshake agreed; empty before, and in the clear.
    QString tlsVersion;
    // The capabilities the server listed; after STLS, those listed over TLS.
    CPop3Capabilities capabilities;
    // Whether the peer is this computer, as read once the connection was
    // made: a closed socket has no peer to ask.
    std::optional<bool> peerLoopback;
    // The connection is made.
    bool made = false;
    // Commands gathered for one write on it.
    bool holding = false;
    QByteArray heldCommands;
};
