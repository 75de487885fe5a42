#include "ccloseonsignal.h"
#include "frmmain.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf16(kApplicationTitle));
    frmMain window;
    window.show();
    const CCloseOnSignal closeOnSignal(window);
    return QApplication::exec();
}
