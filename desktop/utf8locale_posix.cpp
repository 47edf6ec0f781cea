#include "utf8locale.h"

#include <clocale>
#include <cstring>

#include <langinfo.h>

void Utf8Locale::use()
{
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        return;
    // Where even C.UTF-8 is missing, the locale stays as it was.
    std::setlocale(LC_CTYPE, "C.UTF-8");
}
