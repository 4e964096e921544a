// The render figures' walk (RenderReport.h) written into a Python dict, for last_render and the
// isolated render alike: one entry per figure under the walk's name; a frame that is none is -1.
#pragma once

#include "RenderReport.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <vector>

namespace nuvpy
{
class CDictFigures final : public nuv::IFigureVisitor
{
public:
    explicit CDictFigures(pybind11::dict& dict) : m_dict(dict) {}
    void Count(const char* name, int64_t value) override { m_dict[name] = value; }
    void Seconds(const char* name, double value) override { m_dict[name] = value; }
    void Flag(const char* name, bool value) override { m_dict[name] = value; }
    void Frame(const char* name, int64_t frame) override { m_dict[name] = frame; }
    void Counts(const char* name, const std::vector<int64_t>& values) override
    {
        m_dict[name] = pybind11::cast(values);
    }

private:
    pybind11::dict& m_dict;
};
} // namespace nuvpy
