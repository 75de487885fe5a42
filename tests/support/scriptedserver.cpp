/*
 * Plays each connection's script over a loopback socket from the Qt event loop. Run is the engine:
 * it takes steps from mStep on until it must wait, then returns, and a timer, OnReadyRead or
 * OnBytesWritten calls it again. mStep and mWritten hold the place between those calls, and mInput
 * keeps received bytes until a step asks for a line. Deviations are gathered in mFailures, and the
 * destructor turns them into a test failure.
 */
#include "tests/support/scriptedserver.h"

#include <algorithm>

#include <QHostAddress>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using Kind = CPop3Step::Kind;

CScriptedServer::CScriptedServer(QObject *parent) : QObject(parent)
{
    connect(&mServer, &QTcpServer::newConnection, this, &CScriptedServer::OnNewConnection);
}

CScriptedServer::~CScriptedServer()
{
    if (mClient)
        mClient->abort();
    QStringList failures = Failures();
    // mConnections is the index of the first script no connection took: with 3 scripts and 1
    // connection, connections 2 and 3 are reported.
    for (qsizetype i = mConnections; i < mScripts.size(); ++i)
        failures.append(QStringLiteral("connection %1, whose script was given, never came").arg(i + 1));
    if (!failures.isEmpty() && QTest::currentTestFunction() && !QTest::currentTestFailed()) {
        QTest::qFail(qPrintable(u"the scripted server's conversation went wrong: "_s + failures.join(u"; "_s)),
                     __FILE__, __LINE__);
    }
}

// Unmet is worked out anew on each call and not stored, so a line that arrives later drops out of
// the list.
QStringList CScriptedServer::Failures() const
{
    return mFailures + Unmet();
}

QStringList CScriptedServer::Unmet() const
{
    QStringList unmet;
    for (qsizetype i = mStep; i < mScript.size(); ++i) {
        if (mScript[i].kind == Kind::Client) {
            unmet.append(QStringLiteral("connection %1, step %2: \"%3\" never came")
                             .arg(mConnections)
                             .arg(i)
                             .arg(QString::fromLatin1(mScript[i].bytes)));
        }
    }
    return unmet;
}

void CScriptedServer::TakeUnexpectedLines(const char *where)
{
    qsizetype end;
    while ((end = mInput.indexOf("\r\n")) >= 0) {
        const QByteArray line = mInput.first(end);
        mReceived.append(line);
        mInput.remove(0, end + 2);
        mFailures.append(QStringLiteral("connection %1: \"%2\" came %3")
                             .arg(mConnections)
                             .arg(QString::fromLatin1(line), QString::fromLatin1(where)));
    }
}

bool CScriptedServer::Listen()
{
    return mServer.listen(QHostAddress::LocalHost, 0);
}

void CScriptedServer::OnNewConnection()
{
    while (QTcpSocket *socket = mServer.nextPendingConnection()) {
        if (mClient)
            mClient->abort();
        // Must come before mScript, mStep and mConnections change, as Unmet reads all three for
        // the connection being replaced.
        mFailures += Unmet();
        mClient = socket;
        connect(socket, &QTcpSocket::readyRead, this, &CScriptedServer::OnReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, &CScriptedServer::OnBytesWritten);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // mConnections still counts from 0 here: with two scripts the third connection asks for
        // index 2, beyond the list, and gets the last one. With none the script is empty and ends
        // at once.
        mScript = mScripts.isEmpty() ? Script{} : mScripts.value(mConnections, mScripts.last());
        ++mConnections;
        mStep = 0;
        mWritten = 0;
        mInput.clear();
        mWaitingForLine = false;
        mDone = false;
        Run();
    }
}

void CScriptedServer::Run()
{
    // Socket signals can arrive while a step is being written; a nested run would play the same
    // step twice.
    if (mRunning)
        return;
    mRunning = true;
    while (mClient && mStep < mScript.size() && !mWaitingForLine) {
        const CPop3Step step = mScript[mStep];
        switch (step.kind) {
        case Kind::Server: {
            const qint64 left = step.bytes.size() - mWritten;
            if (step.chunkSize <= 0 || left <= step.chunkSize) {
                mClient->write(step.bytes.constData() + mWritten, left);
                mClient->flush();
                mWritten = 0;
                ++mStep;
                break;
            }
            // One piece now, the rest on later turns of the event loop, so
            // the pieces reach the client as separate arrivals.
            mClient->write(step.bytes.constData() + mWritten, step.chunkSize);
            mClient->flush();
            mWritten += step.chunkSize;
            // Cleared before the return, or the timer's call would leave at once.
            mRunning = false;
            QTimer::singleShot(1, this, &CScriptedServer::Run);
            return;
        }
        case Kind::Flood: {
            // Keep about 1 MB in flight; bytesWritten brings us back for more.
            constexpr qint64 kInFlight = 1 << 20;
            // Whole patterns up to at least 64 KiB, so the repetition runs on unbroken from one
            // write to the next. The pattern must not be empty, as the piece would never grow.
            QByteArray piece;
            while (piece.size() < 64 * 1024)
                piece += step.bytes;
            while (mWritten < step.total && mClient->bytesToWrite() < kInFlight) {
                const qint64 n = std::min<qint64>(piece.size(), step.total - mWritten);
                mClient->write(piece.constData(), n);
                mWritten += n;
            }
            mClient->flush();
            if (mWritten < step.total) {
                mRunning = false;
                return;
            }
            mWritten = 0;
            ++mStep;
            break;
        }
        case Kind::Client: {
            const qsizetype end = mInput.indexOf("\r\n");
            if (end < 0) {
                // Ends the loop; OnReadyRead clears it once a full line is in. Lines pipelined
                // ahead are already in mInput and need no wait.
                mWaitingForLine = true;
                break;
            }
            const QByteArray line = mInput.first(end);
            mInput.remove(0, end + 2);
            mReceived.append(line);
            if (line != step.bytes) {
                mFailures.append(QStringLiteral("step %1: expected \"%2\", got \"%3\"")
                                     .arg(mStep)
                                     .arg(QString::fromLatin1(step.bytes), QString::fromLatin1(line)));
            }
            ++mStep;
            break;
        }
        case Kind::Pause:
            ++mStep;
            mRunning = false;
            QTimer::singleShot(step.number, this, &CScriptedServer::Run);
            return;
        case Kind::Close:
            ++mStep;
            mClient->disconnectFromHost();
            break;
        // mStep stays on the stall, by which OnReadyRead knows that a line is unexpected; client
        // steps after it show up in Unmet.
        case Kind::Stall:
            mRunning = false;
            return;
        case Kind::Handshake:
        case Kind::SocketError:
            mFailures.append(QStringLiteral("step %1: a step only the fake client plays").arg(mStep));
            ++mStep;
            break;
        }
    }
    // The loop also ends while waiting for a line or when the socket is gone, and steps left over
    // then keep the script from counting as done.
    if (mStep >= mScript.size())
        mDone = true;
    mRunning = false;
}

void CScriptedServer::OnBytesWritten()
{
    // Only a flood waits for this signal; the pieces of a Server step are paced by their timer and
    // would otherwise go out early.
    if (mClient && mStep < mScript.size() && mScript[mStep].kind == Kind::Flood && !mRunning)
        Run();
}

void CScriptedServer::OnReadyRead()
{
    if (!mClient)
        return;
    mInput += mClient->readAll();
    // A line that comes during a pause or a flood just stays in mInput, where a later Client step
    // finds it.
    if (mWaitingForLine && mInput.contains("\r\n")) {
        mWaitingForLine = false;
        Run();
    } else if (mStep >= mScript.size()) {
        TakeUnexpectedLines("after the script's end");
    } else if (mScript[mStep].kind == Kind::Stall) {
        TakeUnexpectedLines("while the server stalled");
    }
}
