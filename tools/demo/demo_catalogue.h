#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One entry of catalogue.txt. Paths are relative to the data folder.
struct DemoEntry {
    std::string list;   // "audio", "video" or "live"
    std::string id;     // digits
    std::string number;
    std::string year;
    std::string title;
    std::string speaker;
    std::string attribution;
    std::string license;
    std::string media;
    std::string thumbnail;
};

// Reads the catalogue file; throws std::runtime_error naming the line of a
// malformed entry.
[[nodiscard]] std::vector<DemoEntry> loadDemoEntries(const std::filesystem::path &file);

// The three answers, built once at start so that a list of 100,000 rows costs
// no more per request than copying it to the socket.
struct DemoLists {
    std::string live;
    std::string video;
    std::string audio;
};

// baseUrl ends with "/". With generatedRows, every list holds exactly that
// many rows, cycling through the list's entries (ids 1..N, titles numbered),
// so a large catalogue points at the same few media files.
[[nodiscard]] DemoLists buildDemoLists(const std::vector<DemoEntry> &entries, const std::string &baseUrl,
                                       std::optional<int> generatedRows);

[[nodiscard]] std::string jsonString(std::string_view text);
// Percent-encodes everything but unreserved characters and "/".
[[nodiscard]] std::string urlPath(std::string_view path);
