// A render's figures as one JSON object of vst2-render's report: the file's own, then the
// engine's through the walk the Python module's figures also take.
#include "JsonWriter.h"
#include "RenderFile.h"
#include "RenderReport.h"

#include <cmath>
#include <cstring>
#include <string>

namespace
{
// The walk's figures as JSON fields. Latencies keep the report's "_frames" names; a frame that
// is none, and a peak or RMS of a channel with NaN or infinities, are null.
class CJsonFigures final : public nuv::IFigureVisitor
{
public:
    explicit CJsonFigures(CJsonWriter& json) : m_json(json) {}
    void Count(const char* name, int64_t value) override
    {
        m_json.Field(Named(name), static_cast<long>(value));
    }
    void Seconds(const char* name, double value) override { m_json.Field(Named(name), value); }
    void Flag(const char* name, bool value) override { m_json.Field(Named(name), value); }
    void Frame(const char* name, int64_t frame) override
    {
        m_json.Key(Named(name));
        frame < 0 ? m_json.Null() : m_json.Integer(static_cast<long>(frame));
    }
    void Counts(const char* name, const std::vector<int64_t>& values) override
    {
        m_json.Key(Named(name));
        m_json.BeginArray();
        for (int64_t value : values)
            m_json.Integer(static_cast<long>(value));
        m_json.EndArray();
    }

private:
    static std::string Named(const char* name)
    {
        const bool latency =
            std::strncmp(name, "latency", 7) == 0 && std::strcmp(name, "latency_changed") != 0;
        return latency ? std::string(name) + "_frames" : name;
    }
    CJsonWriter& m_json;
};

double Dbfs(double value)
{
    return value > 0 ? 20 * std::log10(value) : -HUGE_VAL;
}
} // namespace

void WriteFileFigures(CJsonWriter& json, const SFileFigures& figures)
{
    CJsonFigures walk(json);
    json.BeginObject();
    json.Key("input");
    figures.strInput.empty() ? json.Null() : json.String(figures.strInput);
    json.Key("midi");
    figures.strMidi.empty() ? json.Null() : json.String(figures.strMidi);
    json.Field("output", figures.strOutput);
    json.Field("ok", figures.bOk);
    json.Key("error");
    figures.bOk ? json.Null() : json.String(figures.strError);
    json.Field("sample_rate", figures.dRate);
    json.Field("input_channels", figures.lInputChannels);
    json.Field("output_channels", figures.lOutputChannels);
    json.Field("input_truncated", figures.bInputTruncated);
    nuv::VisitRenderFigures(figures.Render, walk);
    json.Key("channels");
    json.BeginArray();
    for (const SChannelFigures& channel : figures.vctChannels)
    {
        // NaN or infinity in a channel leaves it without a peak or an RMS: never a 0.
        const double unknown = channel.lNonFinite > 0 ? NAN : 0.0;
        json.BeginObject();
        json.Field("peak", channel.dPeak + unknown);
        json.Field("peak_dbfs", Dbfs(channel.dPeak) + unknown);
        json.Field("rms", channel.dRms + unknown);
        json.Field("rms_dbfs", Dbfs(channel.dRms) + unknown);
        json.Field("non_finite_samples", static_cast<long>(channel.lNonFinite));
        json.EndObject();
    }
    json.EndArray();
    json.Field("realtime_factor", figures.dRealTime);
    json.Key("warnings");
    json.BeginArray();
    for (const std::string& warning : figures.vctWarnings)
        json.String(warning);
    json.EndArray();
    json.Key("plugins");
    json.BeginArray();
    for (const SPluginFigures& plugin : figures.vctPlugins)
    {
        json.BeginObject();
        json.Field("name", plugin.strName);
        json.Field("path", plugin.strPath);
        nuv::VisitNodeFigures(plugin.Node, walk);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}
