#include "retrieval/cpop3retrieval.h"

#include "retrieval/cmailboxlistings.h"
#include "retrieval/cpasswordmask.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

bool HoldsLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

// The messages held by their ids (number, position), those within the
// collection's count of held, by ascending number.
QList<std::pair<std::int32_t, std::int32_t>> InNumberOrder(const QList<std::pair<std::int32_t, std::int32_t>> &held,
                                                           std::int32_t heldCount)
{
    std::int32_t last = 0;
    for (const auto &[number, position] : held)
        last = std::max(last, number);
    std::vector<std::int32_t> positions(static_cast<std::size_t>(last) + 1, 0);
    for (const auto &[number, position] : held) {
        if (number >= 1 && position >= 1 && position <= heldCount)
            positions[static_cast<std::size_t>(number)] = position;
    }
    QList<std::pair<std::int32_t, std::int32_t>> ordered;
    ordered.reserve(held.size());
    for (std::int32_t number = 1; number <= last; ++number) {
        if (const std::int32_t position = positions[static_cast<std::size_t>(number)]; position > 0)
            ordered.append({number, position});
    }
    return ordered;
}

} // namespace

CPop3Retrieval::CPop3Retrieval(CTcpClient &winsock, CRetrievalHost &host, QObject *parent)
    : QObject(parent), mWinsock(winsock), mHost(host)
{
    mKeeper.SetLimit(DefaultMaxSessionBytes());
    mBound.SetBound(mReplyTimeout.count());
    mTimer.setSingleShot(true);
    connect(&mTimer, &QTimer::timeout, this, &CPop3Retrieval::OnTimeout);
    connect(&mWinsock, &CTcpClient::Connected, this, &CPop3Retrieval::OnConnected);
    connect(&mWinsock, &CTcpClient::Encrypted, this, &CPop3Retrieval::OnEncrypted);
    connect(&mWinsock, &CTcpClient::DataArrival, this, &CPop3Retrieval::OnDataArrival);
    connect(&mWinsock, &CTcpClient::Error, this, &CPop3Retrieval::OnError);
    connect(&mWinsock, &CTcpClient::Closed, this, &CPop3Retrieval::OnClosed);
}

void CPop3Retrieval::SetReplyTimeout(std::chrono::milliseconds timeout)
{
    mReplyTimeout = timeout;
    mBound.SetBound(timeout.count());
    // The timer sleeps until the old bound's deadline: it looks again now.
    if (mChecking)
        mTimer.start(0);
}

void CPop3Retrieval::StartCheck()
{
    mState = POP3_Connect;
    mWinsock.Close();
    mWinsock.SetLocalPort(0);
    // Whatever the check before this one had half collected is not part of this one.
    mReader.Clear();
    mKeeper.BeginCheck();
    // A check of its own, on a connection of its own.
    mRecord = {};
    mConnection = {};
    const std::optional<CServerAddress> server = CServerAddress::Parse(mHost.HostText(), &mRecord.hostProblem);
    if (!server) {
        End(Ending::HostRefused);
        return;
    }
    mConnection = CPop3Connection(*server);
    mChecking = true;
    mClock.restart();
    mTimer.start(std::min(mConnectTimeout, mReplyTimeout));
    if (mConnection.server.ImplicitTls()) {
        mHost.ShowStatus(u"Connecting to %1 (TLS, port %2)…"_s.arg(mConnection.server.host,
                                                                   QString::number(mConnection.server.port)));
        mWinsock.ConnectEncrypted(mConnection.server.host, mConnection.server.port);
    } else {
        ShowProgress(u"Connecting to %1…"_s.arg(mConnection.server.host));
        mWinsock.Connect(mConnection.server.host, mConnection.server.port);
    }
}

void CPop3Retrieval::CancelCheck()
{
    End(Ending::Cancelled);
}

void CPop3Retrieval::StopCheck()
{
    if (mChecking)
        End(Ending::Stopped);
}

void CPop3Retrieval::OnConnected()
{
    if (!mChecking)
        return;
    mConnection.made = true;
    // From here on, the wait is for replies: the greeting, or for pop3://
    // the handshake first.
    mBound.Await(CProgressBound::Kind::Line, mClock.elapsed());
    mTimer.start(mReplyTimeout);
    mConnection.peerLoopback = mWinsock.PeerIsLoopback();
    if (mConnection.server.ImplicitTls())
        mHost.ShowStatus(u"Connected; checking the server's certificate…"_s);
    else
        ShowProgress(u"Connected; waiting for the server's greeting…"_s);
}

void CPop3Retrieval::OnEncrypted(const QString &protocol)
{
    if (!mChecking || !AwaitingHandshake())
        return;
    const bool outer = BeginTurn();
    AfterHandshake(protocol);
    EndTurn(outer);
}

void CPop3Retrieval::AfterHandshake(const QString &protocol)
{
    mConnection.tlsVersion = protocol;
    mConnection.transport = CPop3Connection::Transport::Encrypted;
    // The greeting, or the reply to CAPA, is awaited from now on.
    mBound.Await(CProgressBound::Kind::Line, mClock.elapsed());
    if (!mConnection.StlsStarted()) {
        ShowProgress(u"%1; waiting for the server's greeting…"_s.arg(protocol));
        return;
    }
    // What the server said in the clear may have been changed on the way:
    // only the list it gives over TLS counts (RFC 2595 section 4).
    mConnection.capabilities = {};
    ShowProgress(u"%1; asking for the server's capabilities…"_s.arg(protocol));
    Advance();
}

bool CPop3Retrieval::AwaitingHandshake() const
{
    return mConnection.AwaitingHandshake();
}

void CPop3Retrieval::ShowProgress(const QString &status)
{
    mHost.ShowStatus(ProgressLine(ConnectionProtection(), mConnection.Encrypted(), status));
}

bool CPop3Retrieval::BeginTurn()
{
    if (mInTurn)
        return false;
    mInTurn = true;
    return true;
}

void CPop3Retrieval::EndTurn(bool outer)
{
    if (!outer)
        return;
    // What arrived while the dialogue was at work is taken by this loop,
    // once it has done with what it held.
    while (mArrivedMeanwhile) {
        mArrivedMeanwhile = false;
        TakeArrival();
    }
    mInTurn = false;
}

void CPop3Retrieval::OnDataArrival()
{
    // An arrival announced from inside a call the dialogue made (a client
    // layer that breaks its promise) would run the dialogue inside itself,
    // half way through a reply: it is left to the loop already running.
    if (mInTurn) {
        mArrivedMeanwhile = true;
        return;
    }
    const bool outer = BeginTurn();
    TakeArrival();
    EndTurn(outer);
}

void CPop3Retrieval::TakeArrival()
{
    if (!mChecking || AwaitingHandshake()) {
        const QByteArray data = mWinsock.GetData();
        // Nothing is answered on an encrypted check before its handshake
        // is done; the TCP layer never lets such data through. After
        // STLS's "+OK", plain bytes before the handshake are an injected
        // reply. With no check, nothing is awaited: a late or unasked-for
        // reply.
        if (mChecking && mConnection.StlsStarted() && !data.isEmpty())
            End(Ending::StlsInjected);
        return;
    }
    // Data proves the connection made, whether or not its event came first.
    if (!mConnection.made) {
        mConnection.made = true;
        mBound.Await(CProgressBound::Kind::Line, mClock.elapsed());
    }
    const qsizetype waiting = mReader.Waiting();
    mReader.Append(mWinsock);
    mBound.Arrived(mReader.Waiting() - waiting, mClock.elapsed());
    Process();
}

void CPop3Retrieval::Process()
{
    QByteArray line;
    // Stops at a handshake: what follows it is read once it is done.
    while (mChecking && !AwaitingHandshake()) {
        if (mState == POP3_RETR) {
            if (!CollectMessage())
                return;
        } else if (mState == POP3_CAPA) {
            if (!CollectCapabilities())
                return;
        } else if (mState == POP3_UIDL || mState == POP3_LIST) {
            if (!CollectListing())
                return;
        } else {
            if (!TakeLine(line))
                return;
            HandleReply(line);
        }
        ReplyAwaited();
    }
}

void CPop3Retrieval::ReplyAwaited()
{
    const bool bulk = mState == POP3_RETR || mState == POP3_UIDL || mState == POP3_LIST;
    mBound.Await(bulk ? CProgressBound::Kind::Bulk : CProgressBound::Kind::Line, mClock.elapsed());
}

bool CPop3Retrieval::TakeLine(QByteArray &line)
{
    switch (mReader.TakeStatusLine(line)) {
    case CPop3ReplyReader::ReadResult::Complete:
        return true;
    case CPop3ReplyReader::ReadResult::NeedMore:
        return false;
    case CPop3ReplyReader::ReadResult::LineTooLong:
    case CPop3ReplyReader::ReadResult::TooLarge:
        End(Ending::LineTooLong);
        return false;
    }
    return false;
}

void CPop3Retrieval::HandleReply(const QByteArray &line)
{
    if (!line.startsWith('+')) {
        HandleRefusal(line);
        return;
    }
    switch (mState) {
    case POP3_Connect:
        intMessageCount = 0;
        intCurrentMessage = 0;
        if (!mConnection.peerLoopback)
            mConnection.peerLoopback = mWinsock.PeerIsLoopback();
        Advance();
        return;
    case POP3_STLS:
        StartTls();
        return;
    case POP3_UTF8:
    case POP3_USER:
    case POP3_PASS:
        Advance();
        return;
    case POP3_STAT:
        HandleStat(line);
        return;
    case POP3_CAPA:
    case POP3_UIDL:
    case POP3_LIST:
    case POP3_RETR:
        return; // collected as a whole response (Process)
    case POP3_QUIT:
        End(CountsAgree() ? Ending::Done : Ending::Incomplete);
        return;
    }
}

void CPop3Retrieval::HandleRefusal(const QByteArray &line)
{
    // An error reply to UTF8 is noted; the check goes on without it.
    if (mState == POP3_UTF8 && line.startsWith('-')) {
        mRecord.utf8Refused = true;
        Advance();
        return;
    }
    // Before STLS, on a check that is to be encrypted, anyone on the way
    // could have written the reply.
    mRecord.unverified = mState == POP3_Connect && NeedsStls();
    EndOnReply(mState == POP3_STLS ? Ending::StlsRefused : Ending::ServerError, line);
}

bool CPop3Retrieval::CollectCapabilities()
{
    QByteArray statusLine;
    QByteArray list;
    if (!TakeResponse(statusLine, list))
        return false;
    // An error reply, or one that is no list, is a server without
    // extensions (RFC 2449 section 5): the check goes on as RFC 1939's.
    std::optional<CPop3Capabilities> listed;
    if (statusLine.startsWith('+'))
        listed = CPop3Capabilities::Parse(list);
    mConnection.capabilities = listed.value_or(CPop3Capabilities());
    Advance();
    return true;
}

bool CPop3Retrieval::NeedsStls() const
{
    // Decided by the address connected to: to this computer nothing
    // crosses a network, whatever name was typed.
    return mConnection.server.security == CServerAddress::Security::StartTls && !mConnection.Encrypted()
           && !PeerIsLoopback();
}

bool CPop3Retrieval::AsksStls() const
{
    if (NeedsStls())
        return true;
    // pop3:// is a check that does without encryption where the server
    // offers none, not one that turns it down.
    return mConnection.server.security == CServerAddress::Security::Cleartext && !mConnection.Encrypted()
           && !PeerIsLoopback() && mConnection.capabilities.Has("STLS");
}

bool CPop3Retrieval::PeerIsLoopback() const
{
    return mConnection.peerLoopback.value_or(mWinsock.PeerIsLoopback());
}

CPop3Retrieval::POP3State CPop3Retrieval::NextState()
{
    switch (mState) {
    case POP3_Connect:
        return POP3_CAPA;
    case POP3_CAPA:
        if (AsksStls())
            return POP3_STLS;
        return mConnection.capabilities.Has("UTF8") ? POP3_UTF8 : POP3_USER;
    case POP3_STLS:
        return POP3_CAPA;
    case POP3_UTF8:
        return POP3_USER;
    case POP3_USER:
        return POP3_PASS;
    case POP3_PASS:
        return POP3_STAT;
    case POP3_STAT:
        if (mRecord.uidlPipelined || (ListingsAsked() && AsksUidl()))
            return POP3_UIDL;
        [[fallthrough]];
    case POP3_UIDL:
        if (intMessageCount < 1)
            return POP3_QUIT;
        return NeedsSizes() ? POP3_LIST : POP3_RETR;
    case POP3_LIST:
        return POP3_RETR;
    case POP3_RETR:
        return mRecord.plan.After(intCurrentMessage) == 0 ? POP3_QUIT : POP3_RETR;
    case POP3_QUIT:
        return POP3_QUIT;
    }
    return mState;
}

void CPop3Retrieval::Advance()
{
    const POP3State next = NextState();
    switch (next) {
    case POP3_Connect:
        return; // a check connects only from StartCheck
    case POP3_CAPA:
        SendCommand(POP3_CAPA);
        return;
    case POP3_STLS:
        // No way around it: the login never goes out in the clear.
        if (!mConnection.capabilities.Has("STLS")) {
            End(Ending::StlsNotOffered);
            return;
        }
        ShowProgress(u"Starting encryption (STLS)…"_s);
        SendCommand(POP3_STLS);
        return;
    case POP3_UTF8:
        SendCommand(POP3_UTF8);
        return;
    case POP3_USER:
        BeginLogin();
        return;
    case POP3_PASS: {
        // The PASS and STAT of a login in one write are out already: their
        // replies follow, each judged in its turn.
        if (mRecord.loginPipelined) {
            mState = POP3_PASS;
            return;
        }
        // Read again as it goes out; checked again in case it changed since.
        const QString password = mHost.PasswordText();
        if (RefuseLineBreak(EntryField::Password, password))
            return;
        if (!mSentPasswords.contains(password))
            mSentPasswords.append(password);
        SendCommand(POP3_PASS, password);
        return;
    }
    case POP3_STAT:
        ShowProgress(u"Asking for the message count…"_s);
        if (mRecord.loginPipelined)
            mState = POP3_STAT;
        else
            SendCommand(POP3_STAT);
        return;
    case POP3_UIDL:
        // Out already with the login: its reply follows.
        if (!mRecord.uidlPipelined) {
            ShowProgress(u"Asking for the messages' unique ids…"_s);
            SendCommand(POP3_UIDL);
        }
        AwaitListing(POP3_UIDL);
        return;
    case POP3_LIST:
        ShowProgress(u"Asking for the messages' sizes…"_s);
        SendCommand(POP3_LIST);
        AwaitListing(POP3_LIST);
        return;
    case POP3_RETR:
        if (mState == POP3_RETR)
            NextMessage();
        else
            BeginFetch();
        return;
    case POP3_QUIT:
        if (intMessageCount < 1) {
            ShowProgress(u"No messages; logging out…"_s);
            SendCommand(POP3_QUIT);
            mRecord.noMailTold = true;
            mHost.ShowMessageBox(u"You have not mail."_s, MessageIcon::Information);
            return;
        }
        SendCommand(POP3_QUIT);
        ShowProgress(u"Logging out…"_s);
        return;
    }
}

void CPop3Retrieval::StartTls()
{
    // Bytes after "+OK" came before the handshake, in the clear: whoever
    // sent them could answer the commands that follow (RFC 8314 section
    // 4.1). Nothing more is read or sent on this connection.
    if (!mReader.IsEmpty()) {
        End(Ending::StlsInjected);
        return;
    }
    mConnection.transport = CPop3Connection::Transport::Handshaking;
    // The handshake is awaited as a reply is.
    mBound.Await(CProgressBound::Kind::Line, mClock.elapsed());
    ShowProgress(u"Connected; checking the server's certificate…"_s);
    // The certificate must be for the host as typed.
    mWinsock.StartEncryption(mConnection.server.host);
}

void CPop3Retrieval::BeginLogin()
{
    // Both fields before USER: a password that cannot be sent should not
    // cost a login attempt.
    const QString userName = mHost.UserNameText();
    if (RefuseLineBreak(EntryField::UserName, userName) || RefuseLineBreak(EntryField::Password, mHost.PasswordText()))
        return;
    mRecord.mailbox = CUidlBook::Mailbox(mConnection.server.host, mConnection.server.port, userName);
    mRecord.loginUserName = userName;
    mRecord.loginSent = true;
    ShowProgress(u"Logging in…"_s);
    if (!PipelinesLogin()) {
        SendCommand(POP3_USER, userName);
        CountHeldWhileLoggingIn();
        return;
    }
    // USER, PASS and STAT in one write (RFC 2449 section 6.6), and UIDL
    // after them where it is asked: the replies come in the same order.
    const QString password = mHost.PasswordText();
    if (!mSentPasswords.contains(password))
        mSentPasswords.append(password);
    mRecord.loginPipelined = true;
    mRecord.uidlPipelined = AsksUidl();
    HoldCommands();
    SendCommand(POP3_USER, userName);
    SendCommand(POP3_PASS, password);
    SendCommand(POP3_STAT);
    if (mRecord.uidlPipelined)
        SendCommand(POP3_UIDL);
    SendHeldCommands();
    // The first reply to come is USER's.
    mState = POP3_USER;
    CountHeldWhileLoggingIn();
}

void CPop3Retrieval::CountHeldWhileLoggingIn()
{
    // The fetch asks what the held messages cost as soon as the listings
    // have come; counted now, over a large collection, it takes none of
    // the time after them.
    mKeeper.CountHeldNow(mHost.Messages());
}

bool CPop3Retrieval::PipelinesLogin() const
{
    // A password goes ahead of its USER's reply only where it does not
    // cross a network in the clear.
    return Pipelining() && ConnectionProtection() != Protection::Unencrypted;
}

bool CPop3Retrieval::AsksUidl() const
{
    return mAsksUidl && mConnection.capabilities.Has("UIDL");
}

bool CPop3Retrieval::ListingsAsked() const
{
    return intMessageCount >= 1 && intMessageCount <= kMaxListedMessages;
}

void CPop3Retrieval::HandleStat(const QByteArray &line)
{
    std::int32_t count = 0;
    if (!CPop3ReplyReader::ParseCount(line, count)) {
        EndOnReply(Ending::InvalidReply, line);
        return;
    }
    intMessageCount = count;
    mRecord.statOctets = StatOctets(line);
    Advance();
}

void CPop3Retrieval::AwaitListing(POP3State state)
{
    mState = state;
    // A listing has a short line for each message; far more is no listing.
    constexpr qsizetype kBytesPerLine = 96;
    const qint64 lines = std::min(intMessageCount, kMaxListedMessages) + qint64(1);
    mReader.SetMaxMessageBytes(static_cast<qsizetype>(
        std::min<qint64>(CPop3ReplyReader::kMaxMessageBytes, lines * kBytesPerLine + CPop3ReplyReader::kMaxLineBytes)));
}

bool CPop3Retrieval::CollectListing()
{
    QByteArray statusLine;
    QByteArray text;
    // An error reply is a listing not given: the check goes on without it.
    if (!TakeAnswer(statusLine, text))
        return false;
    const bool listed = statusLine.startsWith('+');
    if (mState == POP3_UIDL) {
        // Beyond the count that listings are asked for, one that came with
        // the login is not read.
        if (listed && ListingsAsked()) {
            mRecord.ids = ReadUidlListing(text, intMessageCount);
            mRecord.heldIds = InNumberOrder(mUidlBook.Retain(mRecord.mailbox, mRecord.ids), mHost.Messages().Count());
        }
    } else if (listed) {
        mRecord.sizes = ReadSizeListing(text, intMessageCount);
    }
    Advance();
    return true;
}

bool CPop3Retrieval::NeedsSizes()
{
    // Only STAT's octets tell, before any LIST, that the mailbox may not
    // fit: without them the check is fetched as it comes.
    if (!mRecord.statOctets || !ListingsAsked())
        return false;
    CMessages &messages = mHost.Messages();
    // What the messages held by their ids take is no new room.
    qint64 octets = *mRecord.statOctets;
    qint64 fresh = intMessageCount;
    for (const auto &[number, position] : std::as_const(mRecord.heldIds)) {
        octets -= messages[position]->SourceSize();
        --fresh;
    }
    return CMessageKeeper::LikelyCost(0) * fresh + std::max<qint64>(octets, 0) > mKeeper.Room(messages);
}

void CPop3Retrieval::BeginFetch()
{
    CMessages &messages = mHost.Messages();
    const std::int32_t heldBefore = messages.Count();
    CMailboxFacts mailbox;
    mailbox.count = intMessageCount;
    mailbox.heldById.reserve(mRecord.heldIds.size());
    for (const auto &[number, position] : std::as_const(mRecord.heldIds))
        mailbox.heldById.append(number);
    mailbox.sizes = mRecord.sizes;
    if (!mRecord.sizes.isEmpty()) {
        // A mailbox that has not changed sends its messages in the order
        // they were kept: the message held at a message's place, of its
        // size, is likely the one found held again, and takes no room.
        mailbox.likelyHeld.resize(mRecord.sizes.size());
        for (std::int32_t number = 1; number <= std::min(heldBefore, intMessageCount); ++number)
            mailbox.likelyHeld[number - 1] = messages[number]->SourceSize() == mRecord.sizes[number - 1];
    }
    const std::optional<qint64> room =
        mRecord.sizes.isEmpty() ? std::nullopt : std::optional<qint64>(mKeeper.Room(messages));
    mRecord.plan = MakeFetchPlan(mailbox, room, CMessageKeeper::LikelyCost(0));
    // A message held by its id is found on the server as surely as if it
    // had been fetched again.
    for (const auto &[number, position] : std::as_const(mRecord.heldIds))
        mKeeper.MarkFound(messages, position);
    mRecord.heldAtFetch = messages.Count();
    mRecord.window.Reset(Pipelining());
    if (mRecord.plan.IsEmpty()) {
        SendCommand(POP3_QUIT);
        ShowProgress(u"Logging out…"_s);
        return;
    }
    NextMessage();
}

void CPop3Retrieval::RequestMessages()
{
    // More than one only while the session has room for one more beyond
    // the least that those asked for will take.
    const QList<std::int32_t> numbers = mRecord.window.ToAsk(
        mRecord.plan, mRecord.lastAsked, mKeeper.RoomForNext(mHost.Messages()), CMessageKeeper::kOverheadPerMessage);
    HoldCommands();
    for (const std::int32_t number : numbers) {
        SendCommand(POP3_RETR, QString::number(number));
        mRecord.window.Asked(number);
        mRecord.lastAsked = number;
    }
    SendHeldCommands();
}

void CPop3Retrieval::NextMessage()
{
    intCurrentMessage = mRecord.plan.After(intCurrentMessage);
    // One message cannot take more than the session has left, nor make the
    // reader reserve more for it.
    mReader.SetMaxMessageBytes(
        static_cast<qsizetype>(std::min<qint64>(mMaxMessageBytes, mKeeper.RoomForNext(mHost.Messages()))));
    // The commands first: the status line is for the user, the commands
    // are what the server waits for.
    RequestMessages();
    // A message fetched again is compared as it comes, not held twice.
    mReader.ExpectText(mKeeper.LikelyText(mHost.Messages(), intCurrentMessage));
    // One for each message: the window may show fewer of them.
    mHost.ShowProgress(ProgressLine(ConnectionProtection(), mConnection.Encrypted(),
                                    u"Receiving message %1 of %2…"_s.arg(intCurrentMessage).arg(intMessageCount)));
}

bool CPop3Retrieval::CountsAgree()
{
    // Nothing was asked for before the fetch began (an empty mailbox).
    if (mRecord.heldAtFetch < 0)
        return true;
    // The collection's own count, not the dialogue's: a message lost on
    // the way to it shows.
    const std::int32_t added = mHost.Messages().Count() - mRecord.heldAtFetch;
    const std::int32_t asked = mRecord.plan.Count();
    return added == mRecord.keptCount && mRecord.keptCount == asked - mRecord.unretrievedCount - mRecord.copyCount;
}

bool CPop3Retrieval::TakeResponse(QByteArray &statusLine, QByteArray &text)
{
    switch (mReader.TakeMultiLine(statusLine, text)) {
    case CPop3ReplyReader::ReadResult::Complete:
        return true;
    case CPop3ReplyReader::ReadResult::NeedMore:
        return false;
    case CPop3ReplyReader::ReadResult::LineTooLong:
        End(Ending::LineTooLong);
        return false;
    case CPop3ReplyReader::ReadResult::TooLarge:
        // A capability list is held to a line's limit.
        if (mState != POP3_RETR)
            End(Ending::LineTooLong);
        // Beyond the room the session had left, which was less than the
        // per-message limit: the session is full, the message may be sound.
        else if (mReader.MaxMessageBytes() < mMaxMessageBytes) {
            mRecord.fullAt = intCurrentMessage;
            End(Ending::SessionFull);
        } else {
            End(Ending::TooLarge);
        }
        return false;
    }
    return false;
}

bool CPop3Retrieval::TakeAnswer(QByteArray &statusLine, QByteArray &text)
{
    if (!TakeResponse(statusLine, text))
        return false;
    // A reply that is neither "+" nor "-" is no answer to the command: the
    // dialogue is out of step (the rest of an earlier message, say), and
    // going on would take each later reply for the answer to the wrong
    // command.
    if (!statusLine.startsWith('+') && !statusLine.startsWith('-')) {
        EndOnReply(Ending::ServerError, statusLine);
        return false;
    }
    return true;
}

bool CPop3Retrieval::CollectMessage()
{
    QByteArray statusLine;
    QByteArray message;
    // A message the server cannot return ("-ERR") leaves the session sound:
    // it is noted, and the others are still asked for.
    if (!TakeAnswer(statusLine, message))
        return false;
    const bool refused = statusLine.startsWith('-');
    if (refused) {
        if (mRecord.unretrievedCount == 0) {
            mRecord.firstRetrError = ShownReply(statusLine);
            mRecord.firstRetrErrorCode = ReadResponseCode(QString::fromLatin1(statusLine));
        }
        if (mRecord.unretrieved.size() < CCheckRecord::kNamedUnretrieved)
            mRecord.unretrieved.append(intCurrentMessage);
        ++mRecord.unretrievedCount;
    }

    // The message is complete: ask for the next ones first, so that the
    // server works on them while this one is stored.
    const std::int32_t number = intCurrentMessage;
    mRecord.window.Answered(number);
    Advance();
    if (refused)
        return true;
    switch (StoreMessage(std::move(message))) {
    case CMessageKeeper::Kept::Full:
        mRecord.fullAt = number;
        End(Ending::SessionFull);
        return false;
    case CMessageKeeper::Kept::Added:
        ++mRecord.keptCount;
        break;
    case CMessageKeeper::Kept::HeldAlready:
        ++mRecord.copyCount;
        break;
    }
    // Known by its id from now on, for this mailbox.
    if (const auto id = mRecord.ids.constFind(number); id != mRecord.ids.cend())
        mUidlBook.Remember(mRecord.mailbox, *id, mKeeper.LastPosition());
    return true;
}

CMessageKeeper::Kept CPop3Retrieval::StoreMessage(QByteArray bytes)
{
    CMessagePtr mMessage = std::make_shared<CMessage>();
    // A text without an empty line is kept as a message of headers only,
    // which RFC 5322 allows. The reader checked the text as it came.
    mMessage->CreateFromBytes(std::move(bytes), mReader.LastTextFacts());
    return mKeeper.Keep(mHost.Messages(), mMessage);
}

qint64 CPop3Retrieval::DefaultMaxSessionBytes()
{
    // A quarter of the physical memory, so that the computer stays usable.
    constexpr qint64 kCeiling = qint64(2) << 30;
    qint64 limit = kCeiling;
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        limit = std::min(limit, qint64(pages) / 4 * pageSize);
#endif
    return limit;
}

bool CPop3Retrieval::RefuseLineBreak(EntryField field, const QString &text)
{
    // A line break in an argument would end the command early and send the
    // rest as a command of its own.
    if (!HoldsLineBreak(text))
        return false;
    mRecord.refusedField = field;
    End(Ending::FieldRefused);
    return true;
}

void CPop3Retrieval::SendCommand(POP3State next, const QString &argument)
{
    QString line;
    switch (next) {
    case POP3_Connect:
        return; // connecting sends nothing
    case POP3_CAPA:
        line = u"CAPA"_s;
        // A list of capabilities is short; it is never a message.
        mReader.SetMaxMessageBytes(CPop3ReplyReader::kMaxLineBytes);
        break;
    case POP3_STLS:
        line = u"STLS"_s;
        break;
    case POP3_UTF8:
        line = u"UTF8"_s;
        break;
    case POP3_USER:
        line = u"USER "_s + argument;
        break;
    case POP3_PASS:
        line = u"PASS "_s + argument;
        break;
    case POP3_STAT:
        line = u"STAT"_s;
        break;
    case POP3_UIDL:
        line = u"UIDL"_s;
        break;
    case POP3_LIST:
        line = u"LIST"_s;
        break;
    case POP3_RETR:
        line = u"RETR "_s + argument;
        break;
    case POP3_QUIT:
        line = u"QUIT"_s;
        break;
    }
    mState = next;
    // Bytes that came and were not used were sent before the server saw this
    // command, so they cannot be its reply. Taken for it, they would put every
    // later reply one off, and a message would begin with the status line.
    // While RETR commands are outstanding, they are their replies; and
    // while commands are gathered for one write, what came before the
    // first of them was cleared then.
    if (mRecord.window.Outstanding() == 0 && mConnection.heldCommands.isEmpty())
        mReader.Clear();
    line += u"\r\n"_s;
    mConnection.heldCommands += line.toUtf8();
    if (!mConnection.holding)
        SendHeldCommands();
}

void CPop3Retrieval::SendHeldCommands()
{
    mConnection.holding = false;
    if (mConnection.heldCommands.isEmpty())
        return;
    mWinsock.SendData(std::exchange(mConnection.heldCommands, {}));
}

QString CPop3Retrieval::ShownReply(const QByteArray &reply) const
{
    return ShownServerReply(reply, KnownPasswords());
}

QStringList CPop3Retrieval::KnownPasswords() const
{
    // A server may echo a password in any reply, also one sent in an
    // earlier check (a greeting that says what was sent last time), or the
    // one in the field that is about to go out.
    QStringList passwords = mSentPasswords;
    passwords.append(mHost.PasswordText());
    return passwords;
}

void CPop3Retrieval::OnError(int number, const QString &description)
{
    if (!mChecking) {
        // A late error of a connection no check waits for is still told.
        mHost.ShowMessageBox(LateSocketErrorBox(number, description), MessageIcon::None);
        return;
    }
    // Once this check's connection is encrypted, a TLS failure, or bytes
    // that are no TLS, are data that did not come from the server; and the
    // session must stay the one verified.
    if (mConnection.Encrypted() && (number == SocketErrors::TlsFailure || number == SocketErrors::NotTls)) {
        End(Ending::Tampered, description, number);
        return;
    }
    if (mConnection.Encrypted() && number == SocketErrors::SessionChanged) {
        End(Ending::SessionChanged, description, number);
        return;
    }
    // In place of the handshake after STLS's "+OK", text: an injected
    // reply that came in a segment of its own.
    if (AwaitingHandshake() && mConnection.StlsStarted() && number == SocketErrors::NotTls) {
        End(Ending::StlsInjected, description, number);
        return;
    }
    // A failed handshake comes before any command: the user name and
    // password have not left this computer.
    const bool tls = AwaitingHandshake()
                     && (number == SocketErrors::CertificateRejected || number == SocketErrors::TlsUnavailable
                         || number == SocketErrors::TlsFailure || number == SocketErrors::NotTls);
    End(tls ? Ending::Tls : Ending::Network, description, number);
}

void CPop3Retrieval::OnClosed()
{
    if (!mChecking)
        return; // after the QUIT reply, or after an error: expected
    End(Ending::Closed);
}

void CPop3Retrieval::OnTimeout()
{
    if (!mChecking)
        return;
    // The timer does not follow each arrival (restarting it costs more than
    // the arrival): it sleeps again until what is awaited is due.
    const qint64 now = mClock.elapsed();
    if (!mConnection.made) {
        if (now < mConnectTimeout.count()) {
            mTimer.start(std::chrono::milliseconds(mConnectTimeout.count() - now));
            return;
        }
        End(Ending::TimedOut);
        return;
    }
    switch (mBound.Judge(now)) {
    case CProgressBound::Verdict::InTime:
        mTimer.start(std::chrono::milliseconds(std::max<qint64>(mBound.Deadline() - now, 0)));
        return;
    case CProgressBound::Verdict::Silent:
        End(Ending::TimedOut);
        return;
    case CProgressBound::Verdict::TooSlow:
        mRecord.tooSlow = true;
        End(Ending::TimedOut);
        return;
    }
}

void CPop3Retrieval::EndOnReply(Ending ending, const QByteArray &line)
{
    End(ending, ShownReply(line), 0, ReadResponseCode(QString::fromLatin1(line)));
}

void CPop3Retrieval::End(Ending ending, const QString &serverWords, int socketError, ResponseCode serverCode)
{
    // Whether the connection is closed here, and whether what this check
    // kept is listed.
    bool close = true;
    bool list = mKeeper.AddedThisCheck() > 0;
    switch (ending) {
    case Ending::Done:
        list = true;
        // Only a check that found every message knows which held ones the
        // server no longer has.
        if (mRecord.unretrievedCount == 0 && mRecord.plan.LeftOldest() == 0)
            mKeeper.CompleteCheck(mHost.Messages());
        break;
    case Ending::Incomplete:
        list = true;
        break;
    case Ending::ServerError:
    case Ending::InvalidReply:
        // An error reply to QUIT lists nothing.
        list = list && mState != POP3_QUIT;
        break;
    case Ending::HostRefused:
        // Nothing was connected; what this check kept, it has not yet.
    case Ending::Network:
        // The connection is left as the socket left it.
        close = false;
        break;
    case Ending::Tls:
        // After STLS the connection made in the clear is still open beneath
        // the handshake that failed: it is closed, so that nothing more can
        // go out on it. A pop3s:// connection is left as the socket left it.
        close = mConnection.StlsStarted();
        break;
    case Ending::Cancelled:
        // The window closes: nothing is listed or told.
        list = false;
        break;
    case Ending::Stopped:
    case Ending::LineTooLong:
    case Ending::Closed:
    case Ending::TimedOut:
    case Ending::TooLarge:
    case Ending::SessionFull:
    case Ending::FieldRefused:
    case Ending::StlsNotOffered:
    case Ending::StlsRefused:
    case Ending::StlsInjected:
    case Ending::Tampered:
    case Ending::SessionChanged:
        break;
    }

    if (close)
        mWinsock.Close();
    const bool wasChecking = mChecking;
    if (!wasChecking && ending != Ending::HostRefused)
        return;
    // Listed first: the words of a check that is done say how many are listed.
    if (wasChecking && list)
        mHost.ListMessages();
    const CEndingWords words = EndingWords(Facts(ending, serverWords, socketError, serverCode));
    mChecking = false;
    mTimer.stop();
    mReader.Clear();
    if (!words.status.isEmpty() && ending != Ending::Cancelled)
        mHost.ShowStatus(words.status);
    if (wasChecking)
        Q_EMIT CheckEnded();
    if (!words.box.isEmpty())
        mHost.ShowMessageBox(words.box, words.icon, words.title);
}

CEndingFacts CPop3Retrieval::Facts(Ending ending, const QString &serverWords, int socketError,
                                   ResponseCode serverCode) const
{
    CEndingFacts facts;
    facts.ending = ending;
    facts.serverWords = serverWords;
    facts.unverified = mRecord.unverified && ending == Ending::ServerError;
    facts.socketError = socketError;
    if (socketError == SocketErrors::CertificateRejected) {
        facts.certificate = mWinsock.RefusedCertificate();
        facts.passwords = KnownPasswords();
    }
    facts.serverCode = serverCode;
    facts.host = mConnection.server.host;
    facts.port = mConnection.server.port;
    facts.protection = ConnectionProtection();
    facts.encrypted = mConnection.Encrypted();
    facts.tlsVersion = mConnection.tlsVersion;
    facts.awaited = AwaitedReply();
    facts.loginSent = mRecord.loginSent;
    facts.tooSlow = mRecord.tooSlow;
    facts.minProgressBytes = CProgressBound::kMinBytes;
    facts.messageCount = intMessageCount;
    facts.currentMessage = intCurrentMessage;
    facts.retrieving = mState == POP3_RETR || mState == POP3_QUIT;
    // Those of the mailbox the session holds: kept now, or before.
    facts.receivedCount = mRecord.keptCount + mRecord.copyCount + mRecord.plan.HeldById();
    // The collection is made on first use: only a check that is done asks.
    facts.listedCount = ending == Ending::Done || ending == Ending::Incomplete ? mHost.ListedCount() : 0;
    facts.askedCount = mRecord.plan.Count();
    facts.keptCount = mRecord.heldAtFetch < 0 ? 0 : mHost.Messages().Count() - mRecord.heldAtFetch;
    facts.copyCount = mRecord.copyCount;
    facts.heldByIdCount = mRecord.plan.HeldById();
    facts.leftOldestCount = mRecord.plan.LeftOldest();
    facts.unretrievedCount = mRecord.unretrievedCount;
    facts.unretrieved = mRecord.unretrieved;
    facts.firstRetrError = mRecord.firstRetrError;
    facts.firstRetrErrorCode = mRecord.firstRetrErrorCode;
    facts.noMailTold = mRecord.noMailTold;
    facts.refusedField = mRecord.refusedField;
    facts.hostProblem = mRecord.hostProblem;
    facts.fullAt = mRecord.fullAt;
    facts.sessionLimit = mKeeper.Limit();
    facts.maxMessageBytes = mReader.MaxMessageBytes();
    facts.replyTimeout = mReplyTimeout;
    facts.connectTimeout = mConnectTimeout;
    return facts;
}

Protection CPop3Retrieval::ConnectionProtection() const
{
    switch (mConnection.server.security) {
    case CServerAddress::Security::Tls:
        return Protection::ImplicitTls;
    case CServerAddress::Security::Cleartext:
        // In the clear unless the server took STLS.
        return mConnection.StlsStarted() ? Protection::Stls : Protection::Unencrypted;
    case CServerAddress::Security::StartTls:
        // Plain only to this computer; to any other, STLS is or was due.
        return mConnection.StlsStarted() || !PeerIsLoopback() ? Protection::Stls : Protection::Plain;
    }
    return Protection::Plain;
}

Awaited CPop3Retrieval::AwaitedReply() const
{
    switch (mState) {
    case POP3_Connect:
        if (!mConnection.made)
            return Awaited::Connection;
        return AwaitingHandshake() ? Awaited::Handshake : Awaited::Greeting;
    case POP3_CAPA:
        return Awaited::Capa;
    case POP3_STLS:
        return AwaitingHandshake() ? Awaited::Handshake : Awaited::Stls;
    case POP3_UTF8:
        return Awaited::Utf8;
    case POP3_USER:
        return Awaited::User;
    case POP3_PASS:
        return Awaited::Pass;
    case POP3_STAT:
        return Awaited::Stat;
    case POP3_UIDL:
        return Awaited::Uidl;
    case POP3_LIST:
        return Awaited::List;
    case POP3_RETR:
        return Awaited::Retr;
    case POP3_QUIT:
        return Awaited::Quit;
    }
    return Awaited::Greeting;
}
