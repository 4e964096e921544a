// The output sink of a render through the bindings (RenderBindings.cpp).
#pragma once

#include <cstring>
#include <vector>

namespace nuvpy
{
// Where a render writes its output: the rows of the array made for it before the render, as
// long as the output its length was reckoned for; should the render run longer, rows of its
// own, which the array's part is copied into first. So that an output of the reckoned length
// is written once, straight into the array handed to Python.
class COutputSink
{
public:
    COutputSink(float* array, long channels, long capacity)
        : m_pArray(array), m_lChannels(channels), m_lCapacity(array ? capacity : 0),
          m_vctPointers(static_cast<size_t>(channels))
    {
    }

    // Room in the array after what is written; 0 once the rows of its own are used.
    long Space() const { return m_bSpilled ? 0 : m_lCapacity - m_lWritten; }
    // The channels' write positions with room for `frames` frames.
    float* const* Room(long frames)
    {
        if (!m_bSpilled && m_lWritten + frames > m_lCapacity) Spill();
        for (long c = 0; c < m_lChannels; ++c)
        {
            float* row;
            if (m_bSpilled)
            {
                std::vector<float>& own = m_vctRows[static_cast<size_t>(c)];
                own.resize(static_cast<size_t>(m_lWritten + frames));
                row = own.data();
            }
            else
            {
                row = m_pArray + c * m_lCapacity;
            }
            m_vctPointers[static_cast<size_t>(c)] = row + m_lWritten;
        }
        return m_vctPointers.data();
    }
    void Advance(long frames) { m_lWritten += frames; }
    long Written() const { return m_lWritten; }
    // True when the output is the array's whole length: the array is the result as it is.
    bool FillsArray() const { return !m_bSpilled && m_lWritten == m_lCapacity; }
    // Channel c of the output, Written() samples.
    const float* Row(long c) const
    {
        return m_bSpilled ? m_vctRows[static_cast<size_t>(c)].data() : m_pArray + c * m_lCapacity;
    }

private:
    void Spill()
    {
        m_vctRows.resize(static_cast<size_t>(m_lChannels));
        for (long c = 0; c < m_lChannels; ++c)
            m_vctRows[static_cast<size_t>(c)].assign(m_pArray + c * m_lCapacity,
                                                     m_pArray + c * m_lCapacity + m_lWritten);
        m_bSpilled = true;
    }

    float* m_pArray;
    long m_lChannels;
    long m_lCapacity;
    long m_lWritten = 0;
    bool m_bSpilled = false;
    std::vector<std::vector<float>> m_vctRows;
    std::vector<float*> m_vctPointers;
};
} // namespace nuvpy
