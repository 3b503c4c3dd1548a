// CD-Text of a disc in a drive through libcdio (an image's comes from its cue sheet).
#include "platform/mci/cdio/CdioDisc.h"

#include "platform/profile/AnsiText.h"

#include <cdio/cdtext.h>

TCdText TCdioDisc::ReadCdText(const TDiscToc& toc)
{
    TCdText text;
    std::lock_guard lock(FMutex);
    cdtext_t* cdtext = FHandle ? cdio_get_cdtext(FHandle) : nullptr;
    if (!cdtext)
        return text;
    // A disc with a block in the UI's language shows that one, else its first.
    if (!cdtext_select_language(cdtext, CDTEXT_LANGUAGE_JAPANESE))
        cdtext_set_language_index(cdtext, 0);
    const auto field = [&](cdtext_field_t key, int track) {
        const char* value = cdtext_get_const(cdtext, key, static_cast<track_t>(track));
        if (!value)
            return std::string();
        return AnsiToUtf8(value);
    };
    text.Disc = { field(CDTEXT_FIELD_TITLE, 0), field(CDTEXT_FIELD_PERFORMER, 0) };
    for (const TTrackInfo& track : toc.Tracks) {
        TCdTextEntry entry { field(CDTEXT_FIELD_TITLE, track.Number),
            field(CDTEXT_FIELD_PERFORMER, track.Number) };
        if (!entry.Title.empty() || !entry.Performer.empty())
            text.Tracks[track.Number] = std::move(entry);
    }
    return text;
}
