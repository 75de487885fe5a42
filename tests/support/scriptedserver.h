#pragma once

#include "tests/support/pop3conversation.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

// A POP3 server on 127.0.0.1 that plays a conversation (pop3conversation.h),
// in the test's own thread: send bytes (whole or in pieces), expect a line
// from the client, pause, stall, flood, close. Every connection plays the
// conversation given for it (the last one repeats for later connections).
// It answers nothing by itself: the conversation is the whole of it.
//
// A line that differs from the one expected, and a line the client sends
// after the conversation's end or while the server stalls, is recorded in
// Failures() and the conversation goes on. An expected line that never
// came, by the time the next connection comes or the server goes, is
// recorded too, as is a conversation given for a connection that never
// came; when the server goes, the current test fails with every failure
// recorded (unless it has failed already).
class CScriptedServer : public QObject
{
    Q_OBJECT
public:
    using Script = CPop3Conversation;

    explicit CScriptedServer(QObject *parent = nullptr);
    ~CScriptedServer() override;

    [[nodiscard]] bool Listen();
    [[nodiscard]] quint16 Port() const { return mServer.serverPort(); }
    void SetScripts(const QList<Script> &scripts) { mScripts = scripts; }
    void SetScript(const Script &script) { mScripts = {script}; }

    [[nodiscard]] int Connections() const { return mConnections; }
    // Every line the client sent, over all connections, without CR LF.
    [[nodiscard]] const QList<QByteArray> &ReceivedLines() const { return mReceived; }
    // The failures recorded so far, and the expected lines of the current
    // connection that have not come yet.
    [[nodiscard]] QStringList Failures() const;
    // True when the current connection's script has run to its end.
    [[nodiscard]] bool ScriptDone() const { return mDone; }
    // True while a client is connected (until the server sees it go).
    [[nodiscard]] bool ClientConnected() const
    {
        return mClient && mClient->state() == QAbstractSocket::ConnectedState;
    }

private:
    void OnNewConnection();
    void Run();
    void OnReadyRead();
    void OnBytesWritten();
    // The expected lines of the current script that have not come.
    [[nodiscard]] QStringList Unmet() const;
    // Complete lines that no step expects.
    void TakeUnexpectedLines(const char *where);

    QTcpServer mServer;
    QPointer<QTcpSocket> mClient;
    QList<Script> mScripts;
    Script mScript;
    qsizetype mStep = 0;
    // How much of the current Send or Flood step has been written.
    qint64 mWritten = 0;
    QByteArray mInput;
    QList<QByteArray> mReceived;
    QStringList mFailures;
    int mConnections = 0;
    bool mWaitingForLine = false;
    bool mDone = false;
    bool mRunning = false;
};
