#include "common/deferrediconstyle.h"
#include "main_window/form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    DeferredIconStyle::install();
    Form1 form1;
    form1.show();
    return app.exec();
}
