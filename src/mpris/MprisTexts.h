#pragma once
// The words the desktop sees from the player, in the language of the interface (translated as the
// menus are, so they follow [Interface] Language).
#include <string>

struct TMprisTexts {
    // The one notification when no notification area shows the player's icon.
    std::string NoTraySummary;
    std::string NoTrayBody;
};

TMprisTexts MprisTexts();
// The title of a track the disc gives none.
std::string UntitledTrack(int number);
