#include "desktop/deferrediconstyle.h"
#include "desktop/displayserver.h"
#include "desktop/fixedsize.h"
#include "desktop/fontpreload.h"
#include "desktop/utf8locale.h"
#include "main_window/form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    DisplayServer::choose();
    FontPreload fonts;
    QApplication app(argc, argv);
    fonts.wait();
    Utf8Locale::use();
    // Names the user's data folder, where a record goes when the program's own folder is
    // not the user's to write; it must not change with the executable's file name.
    QApplication::setApplicationName(QStringLiteral("yubisokukei"));
    DeferredIconStyle::install();
    FixedSize::keep();
    Form1 form1;
    form1.show();
    return app.exec();
}
