#pragma once
// The program's version record.
#include <QString>

class QCoreApplication;

struct TVersionInfo {
    QString FileVersion;
    QString ProductVersion;
    QString FileDescription;
    QString ProductName;
    QString InternalName;
    QString OriginalFilename;
    QString CompanyName;
};

const TVersionInfo& VersionInfo();
// Names the application, its version and its maker after the version record.
void ApplyVersionInfo(QCoreApplication& app);
