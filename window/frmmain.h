#pragma once

#include "window/cmailboxrows.h"
#include "window/cstatusthrottle.h"
#include "retrieval/cretrievalhost.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CBodyView;
class CListView;
class CMessages;
class CPop3Retrieval;
class CStatusLine;
class CTcpClient;
class QAction;
class QGroupBox;
class QLineEdit;
class QPushButton;

// The title of message boxes shown without a title of their own; the name
// of the application, set apart from the window's caption.
inline constexpr char16_t kApplicationTitle[] = u"Pellomar";

// The program's one window: the three entry fields, the message list, the
// body viewer, the Check mailbox and Exit commands and a status line. It owns
// the TCP client Winsock1, the POP3 dialogue and the message collection.
// Escape stops a running check.
//
// A check that ends is told to a screen reader: by its box (one shown while
// it ran, such as "You have not mail.", or as it ended), or, where it has
// none, by the status line announced (CStatusLine::Announce).
//
// Every control carries its name as its object name. Positions and sizes are
// kept in twips and turned into pixels at the screen's logical DPI.
class frmMain final : public QWidget, public CRetrievalHost
{
    Q_OBJECT
public:
    // Shows a box; the title given is never empty.
    using MessageBoxRoutine = std::function<void(const QString &text, MessageIcon icon, const QString &title)>;

    // Winsock1 is a CQtTcpClient.
    explicit frmMain(QWidget *parent = nullptr);
    // Winsock1 is winsock (not null), which the window takes over.
    explicit frmMain(std::unique_ptr<CTcpClient> winsock, QWidget *parent = nullptr);
    ~frmMain() override;

    // Replaces the routine that shows message boxes (an empty one brings the
    // window's own back). Tests record boxes with it.
    void SetMessageBoxRoutine(MessageBoxRoutine routine) { mMessageBoxRoutine = std::move(routine); }

    [[nodiscard]] CPop3Retrieval &Retrieval() { return *mRetrieval; }
    [[nodiscard]] CTcpClient &Winsock1() { return *mWinsock1; }

    // CRetrievalHost
    [[nodiscard]] QString HostText() const override;
    [[nodiscard]] QString UserNameText() const override;
    [[nodiscard]] QString PasswordText() const override;
    // Modal to the window, returns at once; the text is plain text.
    void ShowMessageBox(const QString &text, MessageIcon icon, const QString &title = {}) override;
    [[nodiscard]] CMessages &Messages() override;
    // Empties lvMessages and fills it again, in the collection's order: with
    // the rows of the mailbox the window's last check was for
    // (CMailboxRows), or, before any, with every held message. The message
    // shown stays selected where it is listed; where it is not, the body box
    // shows none. A row holds no text of its own: the list reads it from the
    // message when the row is drawn.
    void ListMessages() override;
    [[nodiscard]] std::int32_t ListedCount() override;
    // Shown at once; drops a progress line held.
    void ShowStatus(const QString &text) override;
    // At most one each CStatusThrottle::kInterval; the newest held is shown
    // when its time comes.
    void ShowProgress(const QString &text) override;

    // One box, shown modal to parent without blocking the caller.
    static void OpenMessageBox(QWidget *parent, const QString &text, MessageIcon icon, const QString &title);

    // 1440 twips make an inch.
    [[nodiscard]] int TwipsToPixelsX(int twips) const;
    [[nodiscard]] int TwipsToPixelsY(int twips) const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void CreateControls();
    void PlaceControls();
    // Gives each caption (the buttons', the frames') the window's font, or a
    // smaller one where that does not fit: the controls' sizes are fixed in
    // twips, and an interface font of 11 pt or more would cut "Check
    // mailbox" and make the frames' titles touch their fields.
    void FitCaptions();
    void cmdCheckMail_Click();
    void cmdDel_Click();
    // The check has ended: its status line is announced once the turn is
    // over, unless a box told the ending, while the check ran or as it ended.
    void OnCheckEnded();
    void lvMessages_ItemClick(std::int32_t row);
    [[nodiscard]] QRect TwipsRect(int left, int top, int width, int height) const;
    // Puts text on the status line: elided, its tooltip and accessible
    // text the whole of it.
    void SetStatusLine(const QString &text);
    void ShowHeldProgress();

    // Declared before mRetrieval, which talks through it: destroyed after it.
    std::unique_ptr<CTcpClient> mWinsock1;
    std::unique_ptr<CPop3Retrieval> mRetrieval;
    std::unique_ptr<CMessages> mMessages;
    MessageBoxRoutine mMessageBoxRoutine;
    // The 1-based position in mMessages of the message last chosen in the
    // list; 0 for none.
    std::int32_t mShownPosition = 0;
    // Which progress lines reach the status line, and when a held one is due.
    CStatusThrottle mStatusThrottle;
    QTimer mStatusTimer;
    // The mailbox of the check the window started last, as its fields read
    // when Check mailbox was clicked, and the rows of every mailbox checked.
    std::optional<CMailboxRows::Mailbox> mCheckMailbox;
    CMailboxRows mMailboxRows;

    QPushButton *cmdDel = nullptr;
    QPushButton *cmdCheckMail = nullptr;
    CBodyView *txtBody = nullptr;
    QGroupBox *Frame4 = nullptr;
    CListView *lvMessages = nullptr;
    QGroupBox *Frame3 = nullptr;
    QLineEdit *txtPassword = nullptr;
    QGroupBox *Frame2 = nullptr;
    QLineEdit *txtUserName = nullptr;
    QGroupBox *Frame1 = nullptr;
    QLineEdit *txtHost = nullptr;
    CStatusLine *lblStatus = nullptr;
    // Escape: stops a running check; enabled only while one runs.
    QAction *actStopCheck = nullptr;
    // A check ended and no box has told it yet.
    bool mAnnouncePending = false;
    // A box was shown since Check mailbox started the last check.
    bool mBoxThisCheck = false;
    // The controls in the window's control order, which validation walks.
    std::vector<QWidget *> mControls;
};
