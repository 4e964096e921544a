// A small writer of JSON text: objects, arrays, strings, numbers, booleans and null, indented
// two spaces a level. Strings are written as UTF-8: valid UTF-8 passes unchanged, and any
// other byte is taken as Latin-1, the encoding older plug-ins use for their texts. Numbers are
// written with a decimal point in every locale.
#pragma once

#include <string>
#include <vector>

class CJsonWriter
{
public:
    // Compact text is one line without spaces, for a value that travels inside a line of text.
    explicit CJsonWriter(bool compact = false) : m_bCompact(compact) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The key of the next value, inside an object.
    void Key(const std::string& key);

    void String(const std::string& text);
    void Integer(long value);
    // A number; a value that is not finite, which JSON cannot hold, is written as null.
    void Number(double value);
    void Bool(bool value);
    void Null();
    // A complete JSON value written elsewhere, placed as it is.
    void Raw(const std::string& json);

    // Key and value in one call.
    template <typename T> void Field(const std::string& key, const T& value)
    {
        Key(key);
        Put(value);
    }

    // The text written so far; complete once every object and array is ended.
    const std::string& Text() const { return m_text; }

    // `text` as a JSON string literal, quotes included.
    static std::string Quote(const std::string& text);

private:
    void Put(const std::string& value) { String(value); }
    void Put(const char* value) { String(value); }
    void Put(bool value) { Bool(value); }
    void Put(int value) { Integer(value); }
    void Put(long value) { Integer(value); }
    void Put(double value) { Number(value); }
    void Put(float value) { Number(value); }

    // Separator and indentation before a value or a key.
    void BeforeValue();
    void Close(char bracket);

    struct SLevel
    {
        bool bObject;
        bool bEmpty;
    };
    std::string m_text;
    std::vector<SLevel> m_vctLevels;
    bool m_bCompact;
    bool m_bAfterKey = false;
};
