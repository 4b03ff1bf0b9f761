/*
 * Maps a request path to a file on disk and picks a content type from a file's extension. The path
 * is checked as text first, segment by segment, and only then resolved on disk and compared with
 * its served folder. Each refusal returns the same empty result, so callers cannot tell a
 * malformed path from a missing file.
 */
#include "served_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kServedFolders{"media", "thumbs", "live"};

bool isInside(const fs::path &folder, const fs::path &file)
{
    // Compares whole path components, so /data/media2/a.mp3 is not inside /data/media although the
    // strings share a prefix.
    const auto [mismatch, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return mismatch == folder.end();
}

} // namespace

std::optional<fs::path> resolveServedFile(const fs::path &dataRoot, std::string_view requestPath)
{
    if (requestPath.empty() || requestPath.front() != '/')
        return std::nullopt;
    std::vector<std::string_view> segments;
    // "/media/a.mp3" yields "media" and "a.mp3"; a trailing or doubled slash yields an empty
    // segment, which is refused below.
    for (size_t start = 1;;) {
        const size_t slash = requestPath.find('/', start);
        segments.push_back(requestPath.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    for (const std::string_view s : segments) {
        if (s.empty() || s == "." || s == ".." || s.find('\0') != std::string_view::npos)
            return std::nullopt;
    }
    if (segments.size() < 2
        || std::find(kServedFolders.begin(), kServedFolders.end(), segments.front()) == kServedFolders.end())
        return std::nullopt;

    fs::path candidate = dataRoot;
    for (const std::string_view s : segments)
        candidate /= fs::path(s);
    std::error_code ec;
    // The folder is resolved too, so a served folder that is itself a link still matches its
    // files.
    const fs::path folder = fs::canonical(dataRoot / fs::path(segments.front()), ec);
    if (ec)
        return std::nullopt;
    // canonical fails on a nonexistent path, so ec also covers missing files.
    const fs::path file = fs::canonical(candidate, ec);
    if (ec || !isInside(folder, file) || !fs::is_regular_file(file, ec))
        return std::nullopt;
    return file;
}

std::string contentTypeFor(const fs::path &file)
{
    std::string ext = file.extension().string();
    // tolower needs an unsigned char value, as negative chars are undefined behaviour.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static const std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".mp3", "audio/mpeg"},
        {".m4a", "audio/mp4"},
        {".aac", "audio/aac"},
        {".opus", "audio/ogg"},
        {".ogg", "audio/ogg"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".m3u8", "application/vnd.apple.mpegurl"},
        {".ts", "video/mp2t"},
    }};
    for (const auto &[ending, type] : types) {
        if (ext == ending)
            return std::string(type);
    }
    return "application/octet-stream";
}
