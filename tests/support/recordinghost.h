#pragma once

#include "retrieval/cretrievalhost.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// A stand-in for the window: fixed field texts, message boxes and status
// lines recorded instead of shown, ListMessages counted.
class CRecordingHost final : public CRetrievalHost
{
public:
    struct Box {
        QString text;
        MessageIcon icon;
        QString title; // empty: the application title
    };

    QString host = QStringLiteral("mail.example.org");
    QString userName = QStringLiteral("ann");
    QString password = QStringLiteral("secret");

    QList<Box> boxes;
    QStringList statuses;
    int listCount = 0;

    [[nodiscard]] QString HostText() const override { return host; }
    [[nodiscard]] QString UserNameText() const override { return userName; }
    [[nodiscard]] QString PasswordText() const override { return password; }
    void ShowMessageBox(const QString &text, MessageIcon icon, const QString &title) override;
    [[nodiscard]] CMessages &Messages() override;
    void ListMessages() override { ++listCount; }
    void ShowStatus(const QString &text) override { statuses.append(text); }

    [[nodiscard]] bool HasMessages() const { return mMessages != nullptr; }

private:
    std::unique_ptr<CMessages> mMessages;
};
