#include "common/deferrediconstyle.h"
#include "common/fontconfigpreload.h"
#include "main_window/form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    FontConfigPreload fonts;
    QApplication app(argc, argv);
    fonts.wait();
    DeferredIconStyle::install();
    Form1 form1;
    form1.show();
    return app.exec();
}
