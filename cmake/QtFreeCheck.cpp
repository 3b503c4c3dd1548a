// Compiled into every library that must know nothing of Qt (PelmoraQtFree.cmake), with that
// library's own flags: Qt's headers on its include path stop its build here.
#if __has_include(<QtCore/qglobal.h>) || __has_include(<qglobal.h>) || __has_include(<qtguiglobal.h>) \
    || __has_include(<qtwidgetsglobal.h>) || __has_include(<qtnetworkglobal.h>)                       \
    || __has_include(<qtdbusglobal.h>)
#error "Qt's headers are on the include path of a library that must know nothing of Qt"
#endif
