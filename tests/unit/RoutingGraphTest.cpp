// Connections between routing objects: making, changing and removing them, the refusal of
// cycles, the back links, and the per-channel volumes.
#include "EveryPathSearch.h"
#include "IRoutingObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

using nuvtest::EveryPathSearch;

namespace
{
// A small graph of named nodes, A, B, C, ... built from "AB" style edge lists.
struct Graph
{
    // A deque because links between nodes are raw pointers. Adding at the end of a deque leaves
    // the earlier nodes at their addresses and builds each one in place, where a growing vector
    // would have to move them.
    std::deque<IRoutingObject> nodes;
    explicit Graph(int count)
    {
        for (int i = 0; i < count; ++i)
            nodes.emplace_back(false);
    }
    // 'A' is index 0, and nothing checks the range: a Graph of 4 answers to 'A' through 'D' only.
    IRoutingObject& operator[](char name) { return nodes[static_cast<size_t>(name - 'A')]; }
    bool Connect(char from, char to, float volume = 1.0f, char* map = nullptr)
    {
        return (*this)[from].SetOutput(&(*this)[to], volume, map);
    }
    // Gives the targets in stored order as one string, so a single comparison covers presence,
    // order and duplicates: "BD" means B then D, and a second record for B would show as "BB".
    std::string Outputs(char from)
    {
        std::string names;
        for (const SOutputObject& o : (*this)[from].m_vctOutputs)
            names += Name(o.pTarget);
        return names;
    }
    // Reads the back links held by the receiving node. They are a separate list from the sender's
    // outputs, so a test has to look at both ends to know that a connection is complete.
    std::string Inputs(char of)
    {
        std::string names;
        for (IRoutingObject* o : (*this)[of].m_vctInputs)
            names += Name(o);
        return names;
    }
    // Nodes carry no name of their own, so the name comes from the address. A pointer that is not
    // in this graph shows up as '?' in the strings instead of being dropped.
    char Name(IRoutingObject* object)
    {
        for (size_t i = 0; i < nodes.size(); ++i)
            if (&nodes[i] == object) return static_cast<char>('A' + i);
        return '?';
    }
};
} // namespace

TEST(RoutingGraph, ConnectionsThatWouldCloseACycleAreRefused)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> made; // each "XY": X to Y, all accepted
        const char* refused;
    } cases[] = {
        {"back to the start", {"AB"}, "BA"},
        {"to itself", {}, "AA"},
        {"around three", {"AB", "BC"}, "CA"},
        {"around a diamond", {"AB", "AC", "BD", "CD"}, "DA"},
        {"from the middle of a chain", {"AB", "BC", "CD"}, "DB"},
    };
    for (const Case& c : cases)
    {
        Graph g(4);
        for (const char* edge : c.made)
            ASSERT_TRUE(g.Connect(edge[0], edge[1])) << c.what << edge;
        // One string per node with the outputs before the slash and the inputs after it. In the
        // chain AB, BC, CD node B reads "C/A". The slash keeps "C/" and "/C" apart.
        std::vector<std::string> before;
        for (char n = 'A'; n <= 'D'; ++n)
            before.push_back(g.Outputs(n) + "/" + g.Inputs(n));
        EXPECT_FALSE(g.Connect(c.refused[0], c.refused[1])) << c.what;
        for (char n = 'A'; n <= 'D'; ++n)
            EXPECT_EQ(g.Outputs(n) + "/" + g.Inputs(n), before[static_cast<size_t>(n - 'A')])
                << c.what << ": a refused connection changes nothing";
    }
    // C is reached from A both directly and through B. Only a path leading back to the sender is a
    // ground for refusal, not a target that already has another input.
    Graph g(4);
    ASSERT_TRUE(g.Connect('A', 'B'));
    ASSERT_TRUE(g.Connect('A', 'C'));
    EXPECT_TRUE(g.Connect('B', 'C')) << "a second path forward is no cycle";
}

TEST(RoutingGraph, ChangingAConnectionKeepsOneRecordAndTheFirstMap)
{
    Graph g(2);
    char first[512], second[512];
    for (int i = 0; i < 512; ++i)
    {
        // The two patterns differ at every index: the bytes at i add up to 255, an odd number, so
        // they can't be equal. At 0 they are 0 and 255, at 300 they are 44 and 211.
        first[i] = static_cast<char>(i);
        second[i] = static_cast<char>(255 - i);
    }
    ASSERT_TRUE(g.Connect('A', 'B', 0.5f, first));
    // The pair is already connected, so this call changes the volume, and the null map leaves the
    // stored one in place.
    ASSERT_TRUE(g.Connect('A', 'B', 0.8f, nullptr));
    ASSERT_EQ(g['A'].m_vctOutputs.size(), 1u);
    // Used only up to the next Connect. The later checks index the vector again, since a change to
    // the vector could leave this reference dangling.
    const SOutputObject& record = g['A'].m_vctOutputs[0];
    EXPECT_EQ(record.fVolume, 0.8f);
    EXPECT_TRUE(record.bHasMap);
    EXPECT_EQ(memcmp(record.cMap, first, 512), 0);
    EXPECT_EQ(g.Inputs('B'), "A");

    ASSERT_TRUE(g.Connect('A', 'B', 0.3f, second));
    EXPECT_EQ(memcmp(g['A'].m_vctOutputs[0].cMap, second, 512), 0);
    // Every ordered comparison with NaN is false, so a test for "below 0" doesn't take this as a
    // removal and the record stays.
    ASSERT_TRUE(g.Connect('A', 'B', NAN, nullptr)) << "not a number counts as not below 0";
    EXPECT_EQ(g['A'].m_vctOutputs.size(), 1u);

    // Here no map was ever given, so the flag is off. Above, a null map came after a real one and
    // the flag stayed on.
    Graph plain(2);
    ASSERT_TRUE(plain.Connect('A', 'B', 1.0f, nullptr));
    EXPECT_FALSE(plain['A'].m_vctOutputs[0].bHasMap);
}

TEST(RoutingGraph, ANegativeVolumeRemovesAnExistingConnectionOnly)
{
    Graph g(4);
    ASSERT_TRUE(g.Connect('A', 'B'));
    // Removal is reported as success and has to clear both ends. The cycle search follows back
    // links, so an A left among the inputs of B would make the connection from B to A below fail.
    ASSERT_TRUE(g.Connect('A', 'B', -1.0f));
    EXPECT_EQ(g.Outputs('A'), "");
    EXPECT_EQ(g.Inputs('B'), "");
    EXPECT_TRUE(g.Connect('B', 'A')) << "with A to B gone, B to A is no cycle";

    // Where there is no connection, a negative volume makes one like any other value.
    ASSERT_TRUE(g.Connect('C', 'D', -1.0f));
    ASSERT_EQ(g['C'].m_vctOutputs.size(), 1u);
    EXPECT_EQ(g['C'].m_vctOutputs[0].fVolume, -1.0f);
    EXPECT_EQ(g.Inputs('D'), "C");
}

TEST(RoutingGraph, RemovingTheMiddleKeepsTheOrderOfTheOthers)
{
    Graph g(4);
    ASSERT_TRUE(g.Connect('A', 'B'));
    ASSERT_TRUE(g.Connect('A', 'C'));
    ASSERT_TRUE(g.Connect('A', 'D'));
    // Any value below 0 removes, not just -1. The outputs go from "BCD" to "BD", and C loses its
    // back link while D keeps its own.
    ASSERT_TRUE(g.Connect('A', 'C', -0.5f));
    EXPECT_EQ(g.Outputs('A'), "BD");
    EXPECT_EQ(g.Inputs('C'), "");
    EXPECT_EQ(g.Inputs('D'), "A");
}

TEST(RoutingGraph, SetInputAppendsAndTogglesOut)
{
    // Drives the back links directly, without SetOutput. The second argument matters only for an
    // object that is already in the list.
    Graph g(4);
    IRoutingObject& a = g['A'];
    a.SetInput(&g['B'], true); // not there: appended whatever the toggle says
    a.SetInput(&g['C'], false);
    EXPECT_EQ(g.Inputs('A'), "BC");
    a.SetInput(&g['B'], false); // there, no toggle: unchanged
    EXPECT_EQ(g.Inputs('A'), "BC");
    a.SetInput(&g['B'], true); // there, toggle: taken out
    EXPECT_EQ(g.Inputs('A'), "C");
}

// Input links set directly may form a cycle; the search must still answer.
TEST(RoutingGraph, CycleSearchEndsOnACycleOfInputLinks)
{
    // Each call names the node that feeds the one on the left. SetOutput would refuse the link
    // that closes the ring, so the ring is built from back links alone.
    Graph g(4);
    g['A'].SetInput(&g['B'], false);
    g['B'].SetInput(&g['C'], false);
    g['C'].SetInput(&g['A'], false); // A <- B <- C <- A
    // Going upstream from A leads through B and C to A again without meeting D. A search that
    // didn't notice nodes it had already visited would go round forever here.
    EXPECT_FALSE(g['A'].ThisOutputLeadsToDeadLock(&g['D']));
    EXPECT_TRUE(g['A'].ThisOutputLeadsToDeadLock(&g['C']));
    EXPECT_TRUE(g.Connect('A', 'D')) << "D is not upstream of A";
    EXPECT_FALSE(g.Connect('A', 'B')) << "B is upstream of A";
}

TEST(RoutingGraph, ChannelVolumesNeedBuffersAndAChannelInRange)
{
    // With 2 inputs and 3 outputs the valid channels are 0 to 1 and 0 to 2. The table tries the
    // last valid index, the one after it and -1 on both sides.
    IRoutingObject object(false);
    object.m_lInputChannels = 2;
    object.m_lOutputChannels = 3;
    struct Case
    {
        bool input;
        long channel;
        // Holds for the second pass only. In the first pass there are no volume arrays yet, and
        // every row must be refused, valid channel or not.
        bool accepted;
    } cases[] = {{true, 0, true},  {true, 1, true},   {true, 2, false},  {true, -1, false},
                 {false, 2, true}, {false, 3, false}, {false, -1, false}};
    for (const Case& c : cases)
    {
        const bool accepted = c.input ? object.SetInputChannelVolume(0.5f, c.channel)
                                      : object.SetOutputChannelVolume(0.5f, c.channel);
        EXPECT_FALSE(accepted) << "before buffers exist, channel " << c.channel;
    }
    object.CreateMyOutputs(16);
    for (const Case& c : cases)
    {
        const bool accepted = c.input ? object.SetInputChannelVolume(7.5f, c.channel)
                                      : object.SetOutputChannelVolume(7.5f, c.channel);
        EXPECT_EQ(accepted, c.accepted) << (c.input ? "input " : "output ") << c.channel;
    }
    EXPECT_EQ(object.m_pfInputVolumes[1], 7.5f) << "any value is stored unchanged";
    EXPECT_EQ(object.m_pfOutputVolumes[2], 7.5f);
    // Creating again doesn't carry volumes over: the 7.5 goes back to 1.
    object.CreateMyOutputs(16);
    EXPECT_EQ(object.m_pfInputVolumes[1], 1.0f);
    object.DeleteMyOutputs();
    EXPECT_FALSE(object.SetInputChannelVolume(0.5f, 0));
    EXPECT_FALSE(object.SetOutputChannelVolume(0.5f, 0));
}

TEST(RoutingGraph, AnswersAsTheEveryPathSearchOnGraphsWithoutCycles)
{
    // A fixed seed gives the same graphs on each run, so a failure can be repeated.
    unsigned seed = 12345;
    // Unsigned arithmetic wraps by definition, which the generator relies on. The comma stores the
    // new seed first and then yields 15 of its upper bits, 0 to 32767, because the low bits of
    // such a generator repeat after short periods.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int round = 0; round < 20; ++round)
    {
        Graph g(12);
        // Random forward edges, and random attempts backwards that must be refused or not
        // exactly as the reference says.
        for (int e = 0; e < 30; ++e)
        {
            const char from = static_cast<char>('A' + next() % 12);
            const char to = static_cast<char>('A' + next() % 12);
            // Asked before Connect, which may add the edge and so change the answer.
            const bool closes = EveryPathSearch(&g[from], &g[to]);
            EXPECT_EQ(g[from].ThisOutputLeadsToDeadLock(&g[to]), closes);
            // Connecting a pair again is an update with the default volume of 1, which is no
            // removal, so it is accepted.
            const bool existing =
                !g.Outputs(from).empty() && g.Outputs(from).find(to) != std::string::npos;
            EXPECT_EQ(g.Connect(from, to), existing || !closes) << from << to;
        }
        // Compares all 144 ordered pairs of the finished graph, each node with itself included,
        // not just the pairs that were drawn above.
        for (char a = 'A'; a < 'A' + 12; ++a)
            for (char b = 'A'; b < 'A' + 12; ++b)
                ASSERT_EQ(g[a].ThisOutputLeadsToDeadLock(&g[b]), EveryPathSearch(&g[a], &g[b]));
    }
}
