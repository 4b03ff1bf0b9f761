#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The file a request path names, or nothing when the path is not a regular
// file inside one of the served folders (media/, thumbs/, live/) of the
// data folder. requestPath is already percent-decoded; dataRoot is canonical.
// Segments "." and ".." are refused outright, and a symbolic link counts only
// if it resolves inside its folder, so no request reaches outside.
[[nodiscard]] std::optional<std::filesystem::path> resolveServedFile(const std::filesystem::path &dataRoot,
                                                                     std::string_view requestPath);

// The content type players and image views expect for a file, by its ending.
[[nodiscard]] std::string contentTypeFor(const std::filesystem::path &file);
