#pragma once
// The language of the interface. The interface is Japanese unless the settings file asks for
// English with Language=en in its [Interface] section; the desktop's locale plays no part. The key
// is only read: nothing the program does writes it.
#include <string>

enum class TInterfaceLanguage { Japanese, English };

// Reads [Interface] Language and installs the English translation, or none, into the application
// (a QCoreApplication must exist). Call before the forms are built: they take their captions when
// they are made. Calling it again replaces what an earlier call installed.
TInterfaceLanguage LoadInterfaceLanguage();

// The application's title, which the error box shows as its caption: the dialog's own title.
std::string ApplicationTitle();
