#pragma once
// The words the desktop sees from the player, in the language of the UI. Kept together so that
// another language can stand beside them.
struct TMprisTexts {
    // A track the disc gives no title, with its number (printf, one %d).
    const char* TrackTitle;
    // The one notification when no notification area shows the player's icon.
    const char* NoTraySummary;
    const char* NoTrayBody;
};

const TMprisTexts& MprisTexts();
