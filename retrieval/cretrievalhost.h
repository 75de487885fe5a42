#pragma once

#include "message/cmessages.h"

#include <QString>

// How a message box shows its kind.
enum class MessageIcon { None, Critical, Exclamation, Information };

// What the POP3 dialogue needs of the window that owns it. The window
// implements it; tests implement it with a recorder.
class CRetrievalHost
{
public:
    virtual ~CRetrievalHost() = default;

    // The current texts of the entry fields, read at the moment they are used.
    [[nodiscard]] virtual QString HostText() const = 0;
    [[nodiscard]] virtual QString UserNameText() const = 0;
    [[nodiscard]] virtual QString PasswordText() const = 0;

    // A modal box with an OK button. An empty title means the application
    // title. It must not block the caller: the dialogue goes on while it is
    // open. The text is plain text, never markup.
    virtual void ShowMessageBox(const QString &text, MessageIcon icon, const QString &title = {}) = 0;

    // The window's message collection, created on first use.
    [[nodiscard]] virtual CMessages &Messages() = 0;

    // Fills the list with every held message, at most once per check:
    // after the server's answer to QUIT, also when nothing was stored, and
    // after a failure when the check had kept messages before it, so that
    // they can be read. Which failures list what they kept is the
    // dialogue's to say (CPop3Retrieval). A message whose presence
    // (CMessages::PresenceAt) is NoLongerOnServer was not found again by the
    // last check that fetched the whole mailbox.
    virtual void ListMessages() = 0;
    // How many messages the list shows, once filled: every held message,
    // unless the window shows fewer (the mailbox checked, of several).
    [[nodiscard]] virtual std::int32_t ListedCount() { return Messages().Count(); }

    // What the check is doing, in a user's words, for a status line.
    virtual void ShowStatus(const QString &text) = 0;
    // The line of a check under way that comes for each message
    // ("Receiving message 3 of 120…"). A window may show fewer of them than
    // come, so long as the last is shown in its turn; every other line
    // (and every ending) comes by ShowStatus, to be shown at once.
    virtual void ShowProgress(const QString &text) { ShowStatus(text); }
};
