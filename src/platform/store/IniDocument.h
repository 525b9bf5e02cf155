#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// A small INI document: [Section] headers and Name=Value lines, names kept
// exactly as written (spaces included) and looked up without regard to case,
// as the registry does. Values that need it are written in double quotes with
// C-style escapes, so any text survives a round trip.
class IniDocument {
public:
    // Parses text. Returns false (and leaves the document empty) when the text
    // is not a well-formed INI file: a line that is neither a section, a
    // name=value pair, a comment nor blank; a value outside any section; a NUL
    // byte. Garbage is never half-taken; `badLine` then gets the number (from
    // 1) of the first bad line. A name or value that is not valid UTF-8 is
    // read as Latin-1.
    bool Parse(const std::string& text, int* badLine = nullptr);
    std::string Serialize() const;

    std::optional<std::string> Get(const std::string& section, const std::string& name) const;
    void Set(const std::string& section, const std::string& name, const std::string& value);
    void Clear() { m_sections.clear(); }
    bool Empty() const { return m_sections.empty(); }

    static std::string QuoteIfNeeded(const std::string& value);
    static std::optional<std::string> Unquote(const std::string& raw);

private:
    struct Entry {
        std::string name;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    Section* FindSection(const std::string& name);
    const Section* FindSection(const std::string& name) const;

    std::vector<Section> m_sections;
};

} // namespace platform
