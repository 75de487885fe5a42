#include "window/ccloseonsignal.h"
#include "window/frmmain.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf16(kApplicationTitle));
    // Ties the window to the installed desktop entry (its name and icon).
    QApplication::setDesktopFileName(QStringLiteral(PELLOMAR_APP_ID));
    frmMain window;
    window.show();
    const CCloseOnSignal closeOnSignal(window);
    return QApplication::exec();
}
