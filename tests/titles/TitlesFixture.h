#pragma once
// Disc titles beyond the title file, for their tests: the worked example's table of contents and
// ids, and a folder of the test's own for caches and settings.
#include "titles/CoverImage.h"
#include "titles/LocalHttpServer.h"

#include "platform/profile/IniFile.h"
#include "runtime/VirtualEventLoop.h"
#include "titles/CddbCache.h"
#include "titles/CoverArt.h"
#include "titles/DiscIds.h"
#include "titles/MusicBrainz.h"
#include "titles/PoliteHttpClient.h"
#include "titles/TitleSources.h"
#include "titles/TitleText.h"

#include <gtest/gtest.h>

#ifdef PELMORA_HAVE_DISCID
#include <discid/discid.h>
#endif

#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace fs = std::filesystem;

// The worked example: three audio tracks starting at frames 150, 15000 and 30000 (00:02, 03:20,
// 06:40), the lead-out at 45000 (10:00).
//   freedb: the start seconds 2, 200 and 400 have the digit sums 2, 2 and 4, together 8 (0x08);
//   the disc lasts 600 - 2 = 598 seconds (0x0256); three tracks (0x03): 08025603.
//   MusicBrainz: SHA-1 of "01" "03" "0000AFC8" "00000096" "00003A98" "00007530" and 96 times
//   "00000000", in base64 with '.', '_' and '-' for '+', '/' and '=': ohhlX44vA82K1SAvWfO52oJ_ZxQ-.
// As an enhanced CD, track 3 being the data session: freedb counts every track (08025603 again);
// MusicBrainz counts tracks 1 and 2 with the lead-out 11400 frames before the data, at 18600
// ("01" "02" "000048A8" "00000096" "00003A98" ...): vAVySOsSrwhw7DJsKNu6oUxFqZM-.
inline TTableOfContents ExampleToc(bool dataLast = false)
{
    return { { { 1, 150, true }, { 2, 15000, true }, { 3, 30000, !dataLast } }, 45000 };
}
inline constexpr const char* ExampleMusicBrainzId = "ohhlX44vA82K1SAvWfO52oJ_ZxQ-";

inline std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class TitlesFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Folder = fs::temp_directory_path()
            / ("pelmora-titles-" + std::to_string(getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Folder);
        fs::create_directories(Folder);
    }
    void TearDown() override { fs::remove_all(Folder); }

    fs::path Folder;
};
