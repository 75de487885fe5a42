#include "retrieval/cpop3connection.h"

CPop3Connection::CPop3Connection(const CServerAddress &address)
    : server(address), transport(address.ImplicitTls() ? Transport::Handshaking : Transport::Clear)
{
}

bool CPop3Connection::StlsStarted() const
{
    switch (transport) {
    case Transport::Clear:
        return false;
    case Transport::Handshaking:
    case Transport::Encrypted:
        return !server.ImplicitTls();
    }
    return false;
}
