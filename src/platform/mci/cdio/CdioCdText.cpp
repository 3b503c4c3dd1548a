// CD-Text through libcdio: read from the disc for a drive, from the cue sheet for an image.
#include "platform/mci/cdio/CdioDisc.h"

#include "platform/profile/AnsiText.h"

#include <cdio/cdtext.h>

namespace {

// NOTE: libcdio reads every text of a cue sheet as ISO 8859-1 and hands it back recoded to
// UTF-8, which garbles a sheet written in UTF-8 or Shift-JIS. The recoding is undone byte for
// byte, and the bytes are read as the title file's are.
std::string SheetText(const std::string& recoded)
{
    std::string bytes;
    for (std::size_t i = 0; i < recoded.size(); ++i) {
        const auto c = static_cast<unsigned char>(recoded[i]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < recoded.size()
            && (static_cast<unsigned char>(recoded[i + 1]) & 0xC0) == 0x80) {
            bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(recoded[++i]) & 0x3F));
        } else {
            // Not libcdio's recoding after all: the text as it stands.
            return AnsiToUtf8(recoded);
        }
    }
    return AnsiToUtf8(bytes);
}

} // namespace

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
        return FImage ? SheetText(value) : AnsiToUtf8(value);
    };
    text.Disc = { field(CDTEXT_FIELD_TITLE, 0), field(CDTEXT_FIELD_PERFORMER, 0) };
    for (const TTrackInfo& track : toc.Tracks) {
        TCdTextEntry entry { field(CDTEXT_FIELD_TITLE, track.Number), field(CDTEXT_FIELD_PERFORMER, track.Number) };
        if (!entry.Title.empty() || !entry.Performer.empty())
            text.Tracks[track.Number] = std::move(entry);
    }
    return text;
}
