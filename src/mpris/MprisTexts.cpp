#include "mpris/MprisTexts.h"

namespace {

const TMprisTexts Japanese {
    "トラック %d",
    "Pelmoraは動作中です",
    "通知領域（システムトレイ）が見つからないため、アイコンを表示できません。"
    "再生・一時停止・曲送りは、デスクトップのメディアコントロールやキーボードのメディアキーで操作できます。"
    "アイコンを表示するには、通知領域を追加してください（GNOMEの場合はAppIndicator拡張機能）。",
};

} // namespace

const TMprisTexts& MprisTexts()
{
    return Japanese;
}
