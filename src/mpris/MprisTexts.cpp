/*
 * Looks its source texts up in Qt's translations at each call, so the words follow the translator
 * installed at that moment.
 */
#include "mpris/MprisTexts.h"

#include <QCoreApplication>

namespace {

// Translation tools cannot see a literal through this parameter, so callers mark theirs with
// QT_TRANSLATE_NOOP under the same context.
std::string Translated(const char* text)
{
    return QCoreApplication::translate("MprisTexts", text).toStdString();
}

} // namespace

TMprisTexts MprisTexts()
{
    return {
        Translated(QT_TRANSLATE_NOOP("MprisTexts", "Pelmoraは動作中です")),
        Translated(QT_TRANSLATE_NOOP("MprisTexts",
            "通知領域（システムトレイ）が見つからないため、アイコンを表示できません。"
            "再生・一時停止・曲送りは、"
            "デスクトップのメディアコントロールやキーボードのメディアキーで操作できます。"
            "アイコンを表示するには、通知領域を追加してください（GNOMEの場合はAppIndicator拡張機能）。")),
    };
}

std::string UntitledTrack(int number)
{
    return QCoreApplication::translate("MprisTexts", "トラック %1").arg(number).toStdString();
}
