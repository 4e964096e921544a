// The cycle search of the routing graph on a chain and on a lattice of 256 nodes, beside a
// search that walks every path (what a search without a visited set does).
#include "EveryPathSearch.h"
#include "IRoutingObject.h"

#include <benchmark/benchmark.h>

#include <deque>

using nuvtest::EveryPathSearch;

namespace
{
// `layers` layers of `width` nodes, each node feeding every node of the next layer; a chain
// is a lattice of width 1.
struct Lattice
{
    std::deque<IRoutingObject> nodes;
    IRoutingObject outside{false};
    Lattice(int layers, int width)
    {
        for (int i = 0; i < layers * width; ++i)
            nodes.emplace_back(false);
        for (int l = 0; l + 1 < layers; ++l)
            for (int a = 0; a < width; ++a)
                for (int b = 0; b < width; ++b)
                    nodes[l * width + a].SetOutput(&nodes[(l + 1) * width + b], 1.0f, nullptr);
    }
    // The worst question: from the last node to one that is upstream of nothing, so that the
    // whole graph upstream is searched.
    IRoutingObject& Last() { return nodes.back(); }
};

void Search(benchmark::State& state, int layers, int width, bool everyPath)
{
    Lattice g(layers, width);
    for (auto _ : state)
    {
        const bool answer = everyPath ? EveryPathSearch(&g.Last(), &g.outside)
                                      : g.Last().ThisOutputLeadsToDeadLock(&g.outside);
        benchmark::DoNotOptimize(answer);
    }
    state.counters["nodes"] = layers * width;
}
} // namespace

BENCHMARK_CAPTURE(Search, chain256_visited, 256, 1, false);
BENCHMARK_CAPTURE(Search, chain256_every_path, 256, 1, true);
BENCHMARK_CAPTURE(Search, lattice16x16_visited, 16, 16, false);
// Walking every path of the 16 x 16 lattice means 16^15 paths; a 6 x 6 lattice (7776 paths)
// shows the growth beside the visited-set search on the same graph.
BENCHMARK_CAPTURE(Search, lattice6x6_visited, 6, 6, false);
BENCHMARK_CAPTURE(Search, lattice6x6_every_path, 6, 6, true);

BENCHMARK_MAIN();
