/*
 * Builds JSON text by appending to one string, with a stack of open levels that remembers whether
 * each is still empty. Keys and values first pass through BeforeValue, which adds the comma, line
 * break and indentation due at that point. Inside an object the caller writes a key, then exactly
 * one value, and pairs each Begin with its End.
 */
#include "JsonWriter.h"

#include "NumberText.h"

#include <cmath>
#include <cstdio>

namespace
{
// The length of the valid UTF-8 sequence at `text`, or 0 when it is not one.
size_t Utf8Length(const unsigned char* text, size_t available)
{
    // The first byte is read unchecked, so at least one must be available. ASCII gives 0 here;
    // Quote handles it before calling.
    const unsigned char c = text[0];
    size_t length = 0;
    unsigned long smallest = 0;
    // 0xc0 and 0xc1 could only start overlong forms, and bytes above 0xf4 only codes past
    // 0x10ffff.
    if (c >= 0xc2 && c <= 0xdf)
        length = 2, smallest = 0x80;
    else if (c >= 0xe0 && c <= 0xef)
        length = 3, smallest = 0x800;
    else if (c >= 0xf0 && c <= 0xf4)
        length = 4, smallest = 0x10000;
    else
        return 0;
    if (length > available) return 0;
    // The mask keeps the lead byte's payload bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. For
    // c3 a9 that gives 3, then (3 << 6) | 0x29 = 0xe9.
    unsigned long code = c & (0x3f >> (length - 1));
    for (size_t i = 1; i < length; ++i)
    {
        if ((text[i] & 0xc0) != 0x80) return 0;
        code = (code << 6) | (text[i] & 0x3f);
    }
    // Rejects overlong forms (e0 80 80 gives 0, below 0x800) and surrogates (ed a0 80 gives
    // 0xd800).
    if (code < smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}
} // namespace

std::string CJsonWriter::Quote(const std::string& text)
{
    std::string out = "\"";
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;)
    {
        const unsigned char c = bytes[i];
        if (c < 0x80)
        {
            if (c == '"' || c == '\\')
            {
                out += '\\';
                out += static_cast<char>(c);
            }
            else if (c == '\n')
                out += "\\n";
            else if (c == '\t')
                out += "\\t";
            else if (c == '\r')
                out += "\\r";
            else if (c < 0x20 || c == 0x7f)
            {
                char escaped[8];
                snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            }
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t length = Utf8Length(bytes + i, size - i);
        if (length > 0)
        {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // Latin-1: the byte is the code point.
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
        // Only one byte is consumed, so the next is tested afresh as a possible sequence start. A
        // lone e9 became c3 a9.
        ++i;
    }
    out += '"';
    return out;
}

void CJsonWriter::BeforeValue()
{
    // The key already wrote the separator for the pair, so its value follows on the same line.
    if (m_bAfterKey)
    {
        m_bAfterKey = false;
        return;
    }
    if (m_vctLevels.empty()) return;
    SLevel& level = m_vctLevels.back();
    if (!level.bEmpty) m_text += ',';
    level.bEmpty = false;
    if (m_bCompact) return;
    m_text += '\n';
    m_text.append(2 * m_vctLevels.size(), ' ');
}

void CJsonWriter::Key(const std::string& key)
{
    BeforeValue();
    m_text += Quote(key);
    m_text += m_bCompact ? ":" : ": ";
    m_bAfterKey = true;
}

void CJsonWriter::BeginObject()
{
    BeforeValue();
    m_text += '{';
    m_vctLevels.push_back({true, true});
}

void CJsonWriter::BeginArray()
{
    BeforeValue();
    m_text += '[';
    m_vctLevels.push_back({false, true});
}

void CJsonWriter::Close(char bracket)
{
    if (m_vctLevels.empty()) return;
    // Read before the pop; an empty level closes directly, as "{}", and the indentation below uses
    // the parent's depth.
    const bool empty = m_vctLevels.back().bEmpty;
    m_vctLevels.pop_back();
    if (!empty && !m_bCompact)
    {
        m_text += '\n';
        m_text.append(2 * m_vctLevels.size(), ' ');
    }
    m_text += bracket;
    if (m_vctLevels.empty() && !m_bCompact) m_text += '\n';
}

void CJsonWriter::EndObject()
{
    Close('}');
}

void CJsonWriter::EndArray()
{
    Close(']');
}

void CJsonWriter::String(const std::string& text)
{
    BeforeValue();
    m_text += Quote(text);
}

void CJsonWriter::Integer(long value)
{
    BeforeValue();
    m_text += std::to_string(value);
}

void CJsonWriter::Number(double value)
{
    BeforeValue();
    if (!std::isfinite(value))
    {
        m_text += "null";
        return;
    }
    // Nine significant digits are enough to restore any float exactly.
    m_text += FormatNumber("%.9g", value);
}

void CJsonWriter::Bool(bool value)
{
    BeforeValue();
    m_text += value ? "true" : "false";
}

void CJsonWriter::Null()
{
    BeforeValue();
    m_text += "null";
}

void CJsonWriter::Raw(const std::string& json)
{
    BeforeValue();
    m_text += json;
}
