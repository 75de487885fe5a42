#include "window/frmmain.h"

#include "window/cbodyview.h"
#include "window/centryfield.h"
#include "window/clistcells.h"
#include "window/clistview.h"
#include "window/cstatusline.h"

#include "retrieval/cpop3retrieval.h"
#include "retrieval/cqttcpclient.h"

#include <QAction>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QShortcutEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int kTwipsPerInch = 1440;

// A command button whose access key (Alt+C) clicks it at once, as the mouse
// does, instead of after the short flash of an animated click: a check
// started from the keyboard waits for nothing.
class CCommandButton final : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Shortcut && !static_cast<QShortcutEvent *>(event)->isAmbiguous()) {
            click();
            return true;
        }
        return QPushButton::event(event);
    }
};

// Shows every character of a password field as "*", whatever the style's own
// mask character is.
class CAsteriskStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Whether every character of the font takes the same width on screen, as
// the user sees it: "i", "W" and "." advance alike. Fontconfig and Qt do not
// always say so of a font that is (Qt does not report "Noto Sans Mono" as
// fixed-pitch), so the font is measured instead of asked.
bool AdvancesAlike(const QFont &font)
{
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(u'W');
    return width > 0 && metrics.horizontalAdvance(u'i') == width && metrics.horizontalAdvance(u'.') == width;
}

// Courier New 9.75 pt, or the face that stands in for it, where its
// characters advance alike; else the system's fixed-width font at that size,
// or, where even that is proportional, the first installed family that is
// fixed-width by the same measure.
QFont BodyFont()
{
    constexpr qreal kPointSize = 9.75;
    QFont font(u"Courier New"_s);
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSizeF(kPointSize);
    font.setWeight(QFont::Normal);
    if (AdvancesAlike(font))
        return font;
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(kPointSize);
    if (AdvancesAlike(font))
        return font;
    const QStringList families = QFontDatabase::families();
    for (const QString &family : families) {
        QFont candidate(family);
        candidate.setPointSizeF(kPointSize);
        candidate.setWeight(QFont::Normal);
        if (AdvancesAlike(candidate))
            return candidate;
    }
    return font;
}

// The application's icon, drawn from its SVG at the sizes desktops show it at
// (menus, title bars, task switchers); QIcon scales the nearest for others.
QIcon ApplicationIcon()
{
    QSvgRenderer renderer(u":/icons/pellomar.svg"_s);
    QIcon icon;
    if (!renderer.isValid())
        return icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QMessageBox::Icon BoxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::None:
        return QMessageBox::NoIcon;
    case MessageIcon::Critical:
        return QMessageBox::Critical;
    case MessageIcon::Exclamation:
        return QMessageBox::Warning;
    case MessageIcon::Information:
        return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

// The largest font no larger than font for which fits holds, in steps of
// half a point (of a pixel, for a font sized in pixels), and no smaller
// than a size still read; that one where nothing larger fits.
QFont FittedFont(QFont font, const std::function<bool(const QFontMetrics &)> &fits)
{
    constexpr qreal kStep = 0.5;
    const bool inPoints = font.pointSizeF() > 0;
    const qreal smallest = inPoints ? 6.0 : 8.0;
    qreal size = inPoints ? font.pointSizeF() : font.pixelSize();
    while (size > smallest && !fits(QFontMetrics(font))) {
        size = std::max(smallest, size - kStep);
        if (inPoints)
            font.setPointSizeF(size);
        else
            font.setPixelSize(static_cast<int>(size));
    }
    return font;
}

QLineEdit *NewEntryField(QGroupBox *frame, const QString &name)
{
    auto *field = new CEntryField(name, frame);
    field->setObjectName(name);
    field->setAccessibleName(frame->title());
    return field;
}

QString ControlText(const QWidget *control)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(control))
        return line->text();
    if (const auto *box = qobject_cast<const QPlainTextEdit *>(control))
        return box->toPlainText();
    return {};
}

bool IsTextBox(const QWidget *control)
{
    return qobject_cast<const QLineEdit *>(control) || qobject_cast<const QPlainTextEdit *>(control);
}

} // namespace

frmMain::frmMain(QWidget *parent) : frmMain(std::make_unique<CQtTcpClient>(), parent) {}

frmMain::frmMain(std::unique_ptr<CTcpClient> winsock, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      mWinsock1(std::move(winsock))
{
    Q_ASSERT(mWinsock1);
    setObjectName(u"frmMain"_s);
    setWindowTitle(u"Quenditt"_s);
    setWindowIcon(ApplicationIcon());
    mWinsock1->setObjectName(u"Winsock1"_s);
    mRetrieval = std::make_unique<CPop3Retrieval>(*mWinsock1, *this);
    CreateControls();
    PlaceControls();
    mStatusTimer.setSingleShot(true);
    connect(&mStatusTimer, &QTimer::timeout, this, &frmMain::ShowHeldProgress);
    txtHost->setFocus(Qt::OtherFocusReason);
    // The first field has the focus from the start: typing replaces its text.
    static_cast<CEntryField *>(txtHost)->SelectAtStart();
}

frmMain::~frmMain()
{
    // Drop the connection before the dialogue and the window go, so that no
    // event of the socket reaches either half destroyed.
    mWinsock1->Close();
    mRetrieval.reset();
    // The list reads its texts from mMessages, which goes before the
    // controls do: it is emptied first.
    lvMessages->SetItems({}, {});
}

void frmMain::CreateControls()
{
    cmdDel = new CCommandButton(u"E&xit"_s, this);
    cmdDel->setObjectName(u"cmdDel"_s);
    cmdCheckMail = new CCommandButton(u"&Check mailbox"_s, this);
    cmdCheckMail->setObjectName(u"cmdCheckMail"_s);
    for (QPushButton *button : {cmdDel, cmdCheckMail}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    txtBody = new CBodyView(this);
    txtBody->setObjectName(u"txtBody"_s);
    txtBody->setAccessibleName(u"Message body"_s);
    txtBody->setFont(BodyFont());
    txtBody->setPlainText(u"txtBody\r\n"_s);

    Frame4 = new QGroupBox(u"Messages"_s, this);
    Frame4->setObjectName(u"Frame4"_s);
    lvMessages = new CListView(Frame4);
    lvMessages->setObjectName(u"lvMessages"_s);
    lvMessages->setAccessibleName(u"Messages"_s);

    Frame3 = new QGroupBox(u"Password:"_s, this);
    Frame3->setObjectName(u"Frame3"_s);
    txtPassword = NewEntryField(Frame3, u"txtPassword"_s);
    txtPassword->setEchoMode(QLineEdit::Password);
    auto *asterisks = new CAsteriskStyle();
    asterisks->setParent(txtPassword);
    txtPassword->setStyle(asterisks);

    Frame2 = new QGroupBox(u"User Name:"_s, this);
    Frame2->setObjectName(u"Frame2"_s);
    txtUserName = NewEntryField(Frame2, u"txtUserName"_s);

    Frame1 = new QGroupBox(u"Remote Host:"_s, this);
    Frame1->setObjectName(u"Frame1"_s);
    txtHost = NewEntryField(Frame1, u"txtHost"_s);
    const QString hostHint = u"A server's name, such as mail.example.org (port 110; the login is encrypted with "
                             "STLS unless the server is this computer), pop3s://mail.example.org (TLS, port 995), "
                             "or pop3://mail.example.org (port 110, not encrypted)."_s;
    txtHost->setToolTip(Qt::convertFromPlainText(hostHint));
    txtHost->setAccessibleDescription(hostHint);

    lblStatus = new CStatusLine(this);
    lblStatus->setObjectName(u"lblStatus"_s);
    lblStatus->setAccessibleName(u"Status"_s);

    actStopCheck = new QAction(u"Stop the check"_s, this);
    actStopCheck->setObjectName(u"actStopCheck"_s);
    actStopCheck->setShortcut(QKeySequence(Qt::Key_Escape));
    actStopCheck->setShortcutContext(Qt::WindowShortcut);
    actStopCheck->setEnabled(false);
    addAction(actStopCheck);
    connect(actStopCheck, &QAction::triggered, this, [this] { mRetrieval->StopCheck(); });
    connect(mRetrieval.get(), &CPop3Retrieval::CheckEnded, this, &frmMain::OnCheckEnded);

    mControls = {cmdDel,      cmdCheckMail, txtBody,     Frame4, lvMessages, Frame3,
                 txtPassword, Frame2,       txtUserName, Frame1, txtHost};
    for (QGroupBox *frame : {Frame1, Frame2, Frame3, Frame4})
        frame->setFocusPolicy(Qt::NoFocus);

    setTabOrder(txtHost, txtUserName);
    setTabOrder(txtUserName, txtPassword);
    setTabOrder(txtPassword, txtBody);
    setTabOrder(txtBody, lvMessages);
    setTabOrder(lvMessages, cmdCheckMail);
    setTabOrder(cmdCheckMail, cmdDel);

    connect(cmdCheckMail, &QPushButton::clicked, this, &frmMain::cmdCheckMail_Click);
    connect(cmdDel, &QPushButton::clicked, this, &frmMain::cmdDel_Click);
    connect(lvMessages, &CListView::ItemClick, this, &frmMain::lvMessages_ItemClick);

    // The entry fields keep Ctrl+U for the source toggle too.
    for (QWidget *field : std::initializer_list<QWidget *>{txtHost, txtUserName, txtPassword})
        txtBody->KeepSourceKey(field);
}

int frmMain::TwipsToPixelsX(int twips) const
{
    return static_cast<int>(std::lround(static_cast<double>(twips) * logicalDpiX() / kTwipsPerInch));
}

int frmMain::TwipsToPixelsY(int twips) const
{
    return static_cast<int>(std::lround(static_cast<double>(twips) * logicalDpiY() / kTwipsPerInch));
}

QRect frmMain::TwipsRect(int left, int top, int width, int height) const
{
    // Edges are rounded, not sizes, so that neighbours meet where they should.
    const int x = TwipsToPixelsX(left);
    const int y = TwipsToPixelsY(top);
    return {x, y, TwipsToPixelsX(left + width) - x, TwipsToPixelsY(top + height) - y};
}

void frmMain::PlaceControls()
{
    setFixedSize(TwipsToPixelsX(7335), TwipsToPixelsY(6000));
    cmdDel->setGeometry(TwipsRect(5880, 5520, 1335, 375));
    cmdCheckMail->setGeometry(TwipsRect(4440, 5520, 1335, 375));
    txtBody->setGeometry(TwipsRect(120, 2760, 7095, 2655));
    Frame4->setGeometry(TwipsRect(120, 840, 7095, 1815));
    lvMessages->setGeometry(TwipsRect(120, 240, 6855, 1455));
    Frame3->setGeometry(TwipsRect(4920, 120, 2295, 615));
    txtPassword->setGeometry(TwipsRect(120, 240, 2055, 285));
    Frame2->setGeometry(TwipsRect(2520, 120, 2295, 615));
    txtUserName->setGeometry(TwipsRect(120, 240, 2055, 285));
    Frame1->setGeometry(TwipsRect(120, 120, 2295, 615));
    txtHost->setGeometry(TwipsRect(120, 240, 2055, 285));
    lblStatus->setGeometry(TwipsRect(120, 5520, 4200, 375));
    lvMessages->SetColumns({u"From"_s, u"Subject"_s, u"Date"_s, u"Size"_s}, TwipsToPixelsX(1440));
    FitCaptions();
}

void frmMain::FitCaptions()
{
    if (!cmdCheckMail)
        return; // not made yet
    for (QPushButton *button : {cmdCheckMail, cmdDel}) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.rect = button->rect();
        option.features = QStyleOptionButton::None;
        // Where the style draws the caption.
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const QString caption = button->text();
        button->setFont(FittedFont(font(), [&](const QFontMetrics &metrics) {
            const QSize needed = metrics.size(Qt::TextShowMnemonic, caption);
            return needed.width() <= room.width() && metrics.ascent() + metrics.descent() <= room.height();
        }));
    }
    const std::pair<QGroupBox *, QWidget *> frames[] = {
        {Frame1, txtHost}, {Frame2, txtUserName}, {Frame3, txtPassword}, {Frame4, lvMessages}};
    for (const auto &pair : frames) {
        // Plain names, not a structured binding: clang 14 cannot capture one in a lambda.
        QGroupBox *const frame = pair.first;
        QWidget *const field = pair.second;
        // The title's line, where the style draws it, ends above the field
        // (its last row is below the letters' ink), and within the frame.
        QStyleOptionGroupBox option;
        option.initFrom(frame);
        option.text = frame->title();
        option.textAlignment = frame->alignment();
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        frame->setFont(FittedFont(font(), [&](const QFontMetrics &metrics) {
            option.fontMetrics = metrics;
            const QRect label =
                frame->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame);
            // The style centres the line of text in its label's rect.
            const int textBottom = label.top() + (label.height() - metrics.height()) / 2 + metrics.height() - 1;
            return textBottom < field->y() && label.right() < frame->width();
        }));
        // The field keeps the window's font: only the title is a caption.
        field->setFont(font());
    }
}

void frmMain::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        FitCaptions();
}

QString frmMain::HostText() const
{
    return txtHost->text();
}

QString frmMain::UserNameText() const
{
    return txtUserName->text();
}

QString frmMain::PasswordText() const
{
    return txtPassword->text();
}

void frmMain::ShowMessageBox(const QString &text, MessageIcon icon, const QString &title)
{
    // The box tells the ending: the status line need not.
    mAnnouncePending = false;
    mBoxThisCheck = true;
    const QString shownTitle = title.isEmpty() ? QString::fromUtf16(kApplicationTitle) : title;
    if (mMessageBoxRoutine)
        mMessageBoxRoutine(text, icon, shownTitle);
    else
        OpenMessageBox(this, text, icon, shownTitle);
}

void frmMain::OpenMessageBox(QWidget *parent, const QString &text, MessageIcon icon, const QString &title)
{
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Server replies reach this box: never read them as markup.
    box->setTextFormat(Qt::PlainText);
    box->setIcon(BoxIcon(icon));
    box->setWindowTitle(title.isEmpty() ? QString::fromUtf16(kApplicationTitle) : title);
    box->setText(text);
    box->setStandardButtons(QMessageBox::Ok);
    // open(), not exec(): a box shown from a socket handler must not hold
    // back the socket's next events (the QUIT reply comes while "You have
    // not mail." is open).
    box->open();
}

CMessages &frmMain::Messages()
{
    if (!mMessages)
        mMessages = std::make_unique<CMessages>();
    return *mMessages;
}

void frmMain::ListMessages()
{
    const CMessages &messages = Messages();
    std::vector<CMailboxRows::Row> rows;
    if (mCheckMailbox) {
        // The mailbox is the one logged in to: the user name as USER
        // carried it, which the field may no longer hold.
        if (!mRetrieval->LoginUserName().isEmpty())
            mCheckMailbox->user = mRetrieval->LoginUserName();
        // What the check found is what its mailbox holds of the session's messages.
        const CMessageKeeper &keeper = mRetrieval->Keeper();
        std::vector<std::int32_t> found;
        for (std::int32_t position = 1; position <= messages.Count(); ++position) {
            if (keeper.FoundThisCheck(position))
                found.push_back(position);
        }
        mMailboxRows.Checked(*mCheckMailbox, found, keeper.Completed());
        rows = mMailboxRows.Rows(*mCheckMailbox);
    } else {
        rows.reserve(static_cast<std::size_t>(messages.Count()));
        for (std::int32_t position = 1; position <= messages.Count(); ++position)
            rows.push_back({position, messages.PresenceAt(position) == CMessages::Presence::NoLongerOnServer});
    }
    std::vector<CListItem> items;
    items.reserve(rows.size());
    std::int32_t shownRow = -1;
    for (const CMailboxRows::Row &row : rows) {
        const std::int32_t position = row.position;
        if (position == mShownPosition)
            shownRow = static_cast<std::int32_t>(items.size());
        CListItem item;
        item.key = messages.KeyAt(position);
        if (item.key.isEmpty()) {
            // Held without a key (no Message-ID, or one already held): the
            // row gets a key of its own that no other row or message has.
            item.key = u"(no key) %1"_s.arg(position);
            while (messages.Contains(item.key))
                item.key += u'*';
        }
        item.tag = position;
        if (row.gone) {
            item.look = CListItem::Look::Muted;
            item.note = u"No longer on the server"_s;
        }
        items.push_back(std::move(item));
    }
    // Emptied and filled again, so that a second check shows each message
    // once. The texts are read from the messages when a row is drawn: a
    // listing costs the same whatever the header fields hold.
    lvMessages->SetItems(std::move(items), [this](const CListItem &item) {
        const CMessages &held = Messages();
        return item.tag >= 1 && item.tag <= held.Count() ? ListCellTexts(*held.Item(item.tag)) : CListTexts{};
    });
    // The message shown stays the selected row (messages keep their
    // positions from one check to the next). One the list no longer shows
    // (another mailbox was checked) is no longer shown either.
    if (shownRow >= 0) {
        lvMessages->SelectQuietly(shownRow);
    } else if (mShownPosition != 0) {
        mShownPosition = 0;
        txtBody->ShowNoMessage();
    }
}

std::int32_t frmMain::ListedCount()
{
    return lvMessages->Count();
}

void frmMain::ShowStatus(const QString &text)
{
    mStatusThrottle.Shown();
    mStatusTimer.stop();
    SetStatusLine(text);
}

void frmMain::ShowProgress(const QString &text)
{
    if (mStatusThrottle.Progress(text)) {
        SetStatusLine(text);
        return;
    }
    if (!mStatusTimer.isActive())
        mStatusTimer.start(mStatusThrottle.Due().value_or(CStatusThrottle::kInterval));
}

void frmMain::ShowHeldProgress()
{
    if (const std::optional<QString> line = mStatusThrottle.TakeDue()) {
        SetStatusLine(*line);
        return;
    }
    // Early by the clock's reckoning: again when it is due.
    if (const auto due = mStatusThrottle.Due())
        mStatusTimer.start(std::max(*due, std::chrono::milliseconds(1)));
}

void frmMain::SetStatusLine(const QString &text)
{
    lblStatus->ShowText(text, mRetrieval->IsChecking() ? StopHint() : QString());
}

void frmMain::OnCheckEnded()
{
    actStopCheck->setEnabled(false);
    // A box shown while the check ran ("You have not mail.") told its ending.
    mAnnouncePending = !mBoxThisCheck;
    // A box, if the ending has one, is shown right after this signal.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (mAnnouncePending)
                lblStatus->Announce();
            mAnnouncePending = false;
        },
        Qt::QueuedConnection);
}

void frmMain::cmdCheckMail_Click()
{
    for (QWidget *control : mControls) {
        if (!IsTextBox(control) || control == txtBody)
            continue;
        if (ControlText(control).isEmpty()) {
            // The field to fill has the focus when the box closes.
            control->setFocus(Qt::OtherFocusReason);
            ShowMessageBox(control->objectName() + u" can't be empty"_s, MessageIcon::Critical);
            return;
        }
    }
    mAnnouncePending = false;
    mBoxThisCheck = false;
    // The mailbox the check is for: its rows are what it lists.
    QString ignored;
    const std::optional<CServerAddress> server = CServerAddress::Parse(HostText(), &ignored);
    mCheckMailbox = CMailboxRows::Mailbox{server ? server->host : HostText().trimmed(), UserNameText()};
    mRetrieval->StartCheck();
    actStopCheck->setEnabled(mRetrieval->IsChecking());
}

void frmMain::cmdDel_Click()
{
    close();
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // Nothing is sent first: the connection is simply dropped, and a check
    // that was running ends without a word.
    mRetrieval->CancelCheck();
    QWidget::closeEvent(event);
}

void frmMain::lvMessages_ItemClick(std::int32_t row)
{
    if (row < 0 || row >= lvMessages->Count())
        return;
    const CMessages &messages = Messages();
    const std::int32_t position = lvMessages->Item(row).tag;
    if (position < 1 || position > messages.Count())
        return;
    mShownPosition = position;
    txtBody->ShowMessage(messages.Item(position));
}
