#include "titles/CoverArt.h"

#include "platform/profile/RegularFile.h"
#include "platform/system/Folders.h"
#include "titles/MusicBrainz.h"
#include "titles/TitlesLog.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>
#include <QUrl>

#include <sys/stat.h>

namespace {

// Thumbnails are 500 px on their longer side; an image far beyond that is not one.
constexpr int MaxCoverSide = 4096;
constexpr const char* CoverTypes[] = { ".jpg", ".png" };

std::string CoverPath(const std::string& folder, const std::string& releaseId, const char* type)
{
    return folder + "/" + releaseId + type;
}

} // namespace

bool IsMusicBrainzReleaseId(std::string_view id)
{
    if (id.size() != 36)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::string CoverUrl(const std::string& server, const std::string& releaseId)
{
    return ServiceUrl(server, DefaultCoverArtServer, "/release/" + releaseId + "/front-500", {});
}

std::optional<std::string> CoverStorageRedirect(const std::string& location)
{
    QUrl target(QString::fromStdString(location), QUrl::StrictMode);
    const QString host = target.host().toLower();
    if (!target.isValid() || (target.scheme() != "http" && target.scheme() != "https")
        || !target.userInfo().isEmpty()
        || (target.port() != -1 && target.port() != (target.scheme() == "https" ? 443 : 80))
        || (host != "archive.org" && !host.endsWith(".archive.org")))
        return std::nullopt;
    // The archive serves every image over https too: nothing goes in the clear.
    target.setScheme("https");
    target.setPort(-1);
    return target.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded).toStdString();
}

std::string CoverImageType(std::string_view bytes)
{
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    const QSize size = reader.size();
    if ((format != "jpeg" && format != "png") || !size.isValid() || size.width() > MaxCoverSide
        || size.height() > MaxCoverSide)
        return {};
    // A decoder shows what it has of a file cut short; a whole file ends as its format ends.
    const bool whole = format == "jpeg" ? bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\xFF\xD9"
                                        : bytes.size() >= 12 && bytes.substr(bytes.size() - 8, 4) == "IEND";
    if (!whole || reader.read().isNull())
        return {};
    return format == "jpeg" ? ".jpg" : ".png";
}

std::string KeptCover(const std::string& folder, const std::string& releaseId)
{
    if (folder.empty() || !IsMusicBrainzReleaseId(releaseId))
        return {};
    for (const char* type : CoverTypes) {
        const std::string path = CoverPath(folder, releaseId, type);
        std::string bytes;
        const TFileRead read = ReadRegularFile(path, MaxCoverBytes, bytes, TLogCategory::Titles);
        if (read == TFileRead::Missing)
            continue;
        if (read == TFileRead::Read && CoverImageType(bytes) == type)
            return path;
        qCDebug(lcTitles).noquote() << "the kept cover is no image of its kind and goes:"
                                    << QString::fromStdString(path);
        QFile::remove(QString::fromStdString(path));
    }
    return {};
}

bool KeepCover(
    const std::string& folder, const std::string& releaseId, std::string_view bytes, const std::string& type)
{
    if (folder.empty() || !IsMusicBrainzReleaseId(releaseId))
        return false;
    MakeFolders(folder);
    const std::string path = CoverPath(folder, releaseId, type.c_str());
    // NOTE: QSaveFile renames its new file over whatever a link at the path leads to: only a
    // regular file, or nothing, is replaced (as the titles' cache is).
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        qCDebug(lcTitles).noquote() << "the cover is not kept: no regular file at"
                                    << QString::fromStdString(path);
        return false;
    }
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)
        || file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())
        || !file.commit()) {
        qCDebug(lcTitles).noquote() << "the cover cannot be kept:" << file.errorString();
        return false;
    }
    // One kept cover a release: a cover of the other type goes.
    for (const char* other : CoverTypes)
        if (type != other)
            QFile::remove(QString::fromStdString(CoverPath(folder, releaseId, other)));
    return true;
}
