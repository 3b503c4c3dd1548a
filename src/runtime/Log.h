#pragma once
// Diagnostics of the libraries that know nothing of Qt: a line for one of their categories, for
// a person looking into a problem. The program's Qt layer sets the hook at start-up and Qt's
// logging rules decide what is written (see runtime/qt/QtLog.h); without a hook nothing is.
#include <string>

enum class TLogCategory { Audio, Cdio, Settings, Titles };

using TLogHook = void (*)(TLogCategory category, const std::string& line);

// Safe to call from any thread; the hook must be too.
void SetLogHook(TLogHook hook);
void LogLine(TLogCategory category, const std::string& line);
