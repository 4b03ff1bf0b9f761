/*
 * Turns the text catalogue into the JSON answers that the server hands out. loadDemoEntries()
 * splits and checks the lines; buildDemoLists() then picks the entries of each list and has
 * listJson() write them as one document. Rows point at the entries instead of copying them, so the
 * entry vector must stay unchanged until the lists are built. The checks at load time are what
 * allow ids to be written without quotes later.
 */
#include "demo_catalogue.h"

#include "common/message_schema.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace {

// Empty fields are kept: "a||b" gives "a", "" and "b". There is no escape, so a text in the
// catalogue cannot contain a bar.
std::vector<std::string> splitFields(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t bar = line.find('|', start);
        // After the last bar, bar is npos and the length is at least what is left, so substr()
        // takes the rest of the line.
        fields.push_back(line.substr(start, bar - start));
        if (bar == std::string::npos)
            return fields;
        start = bar + 1;
    }
}

// Empty text does not count as a number, although all_of() alone would accept it.
bool isDigits(const std::string &text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A catalogue path must stay inside the data folder, like a requested one.
bool isPlainRelativePath(const std::string &path)
{
    if (path.empty() || path.front() == '/')
        return false;
    // Whole path components are compared, so "a..b" passes while "a/../b" is refused even though
    // it stays inside.
    const std::filesystem::path p(path);
    return std::none_of(p.begin(), p.end(), [](const std::filesystem::path &part) { return part == ".."; });
}

// The name is written as it stands and must need no escaping; only the value goes through
// jsonString().
void appendMember(std::string &out, const char *name, std::string_view value)
{
    out += '"';
    out += name;
    out += "\":";
    out += jsonString(value);
}

// One row to be written. The id, number and title are held apart from the entry because generated
// rows replace them. The entry is borrowed from the caller's vector.
struct Row {
    const DemoEntry *entry;
    std::string id;
    std::string number;
    std::string title;
};

// A message member's value as served: the id as digits (checked on load),
// texts as strings, a missing picture as null.
std::string messageValueJson(const Row &r, message_schema::Column c, const std::string &baseUrl)
{
    using namespace message_schema;
    const DemoEntry &e = *r.entry;
    // There is no default label, so a compiler can warn when a new column has no value here.
    // Thumbnail breaks out to the return below the switch.
    switch (c) {
    case Id:
        return r.id;
    case Number:
        return jsonString(r.number);
    case Year:
        return jsonString(e.year);
    case Title:
        return jsonString(r.title);
    case Speaker:
        return jsonString(e.speaker);
    case Attribution:
        return jsonString(e.attribution);
    case License:
        return jsonString(e.license);
    case Url:
        return jsonString(baseUrl + urlPath(e.media));
    case Thumbnail:
    case ColumnCount:
        break;
    }
    return e.thumbnail.empty() ? std::string("null") : jsonString(baseUrl + urlPath(e.thumbnail));
}

std::string listJson(const std::vector<const DemoEntry *> &entries, const std::string &baseUrl,
                     std::optional<int> generatedRows)
{
    std::vector<Row> rows;
    if (!generatedRows) {
        for (const DemoEntry *e : entries)
            rows.push_back({e, e->id, e->number, e->title});
    } else if (!entries.empty()) {
        // A list without entries stays empty whatever number is asked for, which also keeps the
        // modulo below from dividing by zero.
        rows.reserve(size_t(*generatedRows));
        for (int i = 1; i <= *generatedRows; ++i) {
            // With 3 entries, rows 1, 2, 3, 4 take entries 0, 1, 2, 0.
            const DemoEntry *e = entries[size_t(i - 1) % entries.size()];
            const std::string n = std::to_string(i);
            // An empty number stays empty, so filters and row texts keep both kinds.
            rows.push_back({e, n, e->number.empty() ? std::string() : n, e->title + " · " + n});
        }
    }

    std::string out;
    // 400 bytes a row is an estimate; longer rows only cost a reallocation.
    out.reserve(64 + rows.size() * 400);
    out += "{\"data\":[";
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        const DemoEntry &e = *r.entry;
        if (i)
            out += ',';
        if (e.list == "live") {
            out += "{\"id\":";
            out += r.id;   // digits, checked on load
            out += ',';
            appendMember(out, "title", r.title);
            out += ',';
            appendMember(out, "url", baseUrl + urlPath(e.media));
        } else {
            // c indexes kNames and is also cast to Column, so the two must keep the same order.
            // The first member opens the object, and each later one brings its comma.
            for (std::size_t c = 0; c < message_schema::ColumnCount; ++c) {
                out += c ? ",\"" : "{\"";
                out += message_schema::kNames[c];
                out += "\":";
                out += messageValueJson(r, message_schema::Column(c), baseUrl);
            }
        }
        out += '}';
    }
    out += "]}";
    return out;
}

} // namespace

std::vector<DemoEntry> loadDemoEntries(const std::filesystem::path &file)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::vector<DemoEntry> entries;
    std::string line;
    // Skipped lines are counted too, so the number in an error matches the file. The first
    // malformed line ends the load, and no partial list is returned.
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        // In a file with CRLF line ends the carriage return would otherwise end up in the last
        // field and make an empty thumbnail look set.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        const auto bad = [&](const std::string &why) {
            return std::runtime_error(file.string() + ":" + std::to_string(lineNo) + ": " + why);
        };
        std::vector<std::string> f = splitFields(line);
        if (f.size() != 10)
            throw bad("expected 10 fields separated by |, found " + std::to_string(f.size()));
        // The fields fill the struct in the order of its members, so the file's columns and
        // DemoEntry have to change together.
        DemoEntry e{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]};
        if (e.list != "audio" && e.list != "video" && e.list != "live")
            throw bad("unknown list \"" + e.list + "\"");
        // Fifteen digits stay below 2^53, so a JSON reader that holds numbers as doubles still
        // gets the exact id.
        if (!isDigits(e.id) || e.id.size() > 15)
            throw bad("the id must be a number");
        if (!isPlainRelativePath(e.media) || (!e.thumbnail.empty() && !isPlainRelativePath(e.thumbnail)))
            throw bad("media and thumbnail must be paths inside the data folder");
        entries.push_back(std::move(e));
    }
    return entries;
}

DemoLists buildDemoLists(const std::vector<DemoEntry> &entries, const std::string &baseUrl,
                         std::optional<int> generatedRows)
{
    const auto of = [&](const char *list) {
        std::vector<const DemoEntry *> out;
        for (const DemoEntry &e : entries)
            if (e.list == list)
                out.push_back(&e);
        return out;
    };
    return DemoLists{listJson(of("live"), baseUrl, generatedRows), listJson(of("video"), baseUrl, generatedRows),
                     listJson(of("audio"), baseUrl, generatedRows)};
}

std::string jsonString(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for
            // control characters without the cast.
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[(c >> 4) & 0xf];
                out += hex[c & 0xf];
            } else {
                out += c;   // UTF-8 passes through unchanged
            }
        }
    }
    out += '"';
    return out;
}

// Works on bytes, so a space becomes %20 and é, two bytes in UTF-8, becomes %C3%A9. A percent sign
// is encoded as well, so a path must not be passed through twice.
std::string urlPath(std::string_view path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || c == '/') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xf];
        }
    }
    return out;
}
