#pragma once

#include <array>
#include <cstddef>

// The members of a recorded message, video and audio alike, in the order of
// the store's columns. The download's members, the two tables, the catalogue
// screens' rows and the demo server's answers are all made from this list;
// a new member starts here. Free of Qt, so that the demo server shares it.
namespace message_schema {

enum Column : std::size_t { Id, Number, Year, Title, Speaker, Attribution, License, Url, Thumbnail, ColumnCount };

inline constexpr std::array<const char *, ColumnCount> kNames{
    "id", "number", "year", "title", "speaker", "attribution", "license", "url", "thumbnail"};

} // namespace message_schema
