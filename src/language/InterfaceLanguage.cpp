#include "language/InterfaceLanguage.h"

#include "platform/profile/IniFile.h"
#include "platform/profile/ReadOnlySettings.h"
#include "platform/system/Folders.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTranslator>

namespace {

QPointer<QTranslator> Installed;

// "en", and a tag of English with a region ("en_GB", "en-US"); any case.
bool AsksForEnglish(const std::string& value)
{
    const QString tag = QString::fromStdString(value).toLower();
    return tag == QLatin1String("en") || tag.startsWith(QLatin1String("en_"))
        || tag.startsWith(QLatin1String("en-"));
}

} // namespace

TInterfaceLanguage LoadInterfaceLanguage()
{
    if (Installed) {
        QCoreApplication::removeTranslator(Installed);
        delete Installed;
    }
    const std::string asked = ReadSetting(TIniFile(SettingsFilePath()), ReadOnlyKey("Interface", "Language"));
    if (!AsksForEnglish(asked))
        return TInterfaceLanguage::Japanese;

    auto* translator = new QTranslator(QCoreApplication::instance());
    // The translation is built into the program; no folder or locale is searched.
    if (!translator->load(QStringLiteral(":/i18n/pelmora_en.qm"))
        || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return TInterfaceLanguage::Japanese;
    }
    Installed = translator;
    return TInterfaceLanguage::English;
}

std::string ApplicationTitle()
{
    return QCoreApplication::translate("TPropertyForm", "Pelmoraのプロパティ").toStdString();
}
