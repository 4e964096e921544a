// The application's host extensions: an editor's size request reaches the window, within
// bounds and for the companion only, and every other callback is declined.
#include "EditorSizeListener.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
// Drives the listener with made-up plug-in addresses and a resizer that records sizes instead of
// touching a window. Attach binds one plug-in to one resizer; SizeWindow then passes on a request
// from that plug-in if the size is acceptable, and returns the resizer's answer. The recorded
// sizes show whether the window was asked at all, which a false result alone cannot tell.
class CRecordingResizer final : public IEditorResizer
{
public:
    bool ResizeEditor(long width, long height) override
    {
        sizes.emplace_back(width, height);
        return answer;
    }

    std::vector<std::pair<long, long>> sizes;
    // Set to false for a window that cannot take the size; the request is recorded either way.
    bool answer = true;
};

// Two distinct plug-in addresses; the listener only compares them.
CVst2Plugin* const kCompanion = reinterpret_cast<CVst2Plugin*>(0x1000);
CVst2Plugin* const kOther = reinterpret_cast<CVst2Plugin*>(0x2000);
} // namespace

TEST(EditorSizeListener, TheCompanionsSizeRequestsReachTheWindowWithinBounds)
{
    // The bounds are inclusive: 1 and kLargestEditorSide pass, while 0, -1 and kLargestEditorSide
    // + 1 do not, and one bad side is enough to refuse. The height 1L << 40 would become 0 if cut
    // to 32 bits.
    const struct
    {
        CVst2Plugin* plugin;
        long width, height;
        bool resized;
    } cases[] = {
        {kCompanion, 640, 480, true},
        {kCompanion, 1, 1, true},
        {kCompanion, kLargestEditorSide, kLargestEditorSide, true},
        {kCompanion, 0, 480, false},
        {kCompanion, 640, -1, false},
        {kCompanion, kLargestEditorSide + 1, 480, false},
        {kCompanion, 640, 1L << 40, false},
        {kOther, 640, 480, false}, // another plug-in's editor is not in our window
        {nullptr, 640, 480, false},
    };
    for (const auto& c : cases)
    {
        // New objects for each row, so the list holds nothing from an earlier request.
        CRecordingResizer resizer;
        CEditorSizeListener listener;
        listener.Attach(kCompanion, &resizer);
        EXPECT_EQ(listener.SizeWindow(c.plugin, c.width, c.height), c.resized)
            << c.width << "x" << c.height;
        const std::vector<std::pair<long, long>> expected =
            c.resized ? std::vector<std::pair<long, long>>{{c.width, c.height}}
                      : std::vector<std::pair<long, long>>{};
        EXPECT_EQ(resizer.sizes, expected) << c.width << "x" << c.height;
    }
}

TEST(EditorSizeListener, AWindowThatCouldNotFollowAnswersNo)
{
    CRecordingResizer resizer;
    resizer.answer = false;
    CEditorSizeListener listener;
    listener.Attach(kCompanion, &resizer);
    EXPECT_FALSE(listener.SizeWindow(kCompanion, 640, 480));
    // The resizer was asked once, so the refusal came from the window and not from the bounds.
    EXPECT_EQ(resizer.sizes.size(), 1u);
}

TEST(EditorSizeListener, DetachedItTakesNoRequest)
{
    CRecordingResizer resizer;
    CEditorSizeListener listener;
    EXPECT_FALSE(listener.SizeWindow(kCompanion, 640, 480)) << "never attached";
    listener.Attach(kCompanion, &resizer);
    // Attaching two nulls detaches the listener; the resizer attached before must get no further
    // request.
    listener.Attach(nullptr, nullptr); // the editor was shut down
    EXPECT_FALSE(listener.SizeWindow(kCompanion, 640, 480));
    EXPECT_TRUE(resizer.sizes.empty());
}

TEST(EditorSizeListener, EverythingButTheSizeRequestIsDeclined)
{
    CRecordingResizer resizer;
    CEditorSizeListener listener;
    listener.Attach(kCompanion, &resizer);
    IHostExtensions& extensions = listener;
    // This yes is separate from canDo: the same listener declines "sizeWindow" below.
    EXPECT_TRUE(extensions.HandlesSizeWindow());
    EXPECT_FALSE(extensions.TakeMidiOutput(kCompanion));
    EXPECT_FALSE(extensions.IOChanged(kCompanion, 2, 2, 0));
    VstIntPtr level = 7;
    EXPECT_FALSE(extensions.ProcessLevel(kCompanion, level));
    // canDo stays 0 for the application, "sizeWindow" too: declined, the host answers 0.
    for (const char* capability : {"sizeWindow", "sendVstEvents", "receiveVstMidiEvent", "x"})
    {
        VstIntPtr answer = 5;
        EXPECT_FALSE(extensions.CanDo(kCompanion, capability, answer)) << capability;
    }
}
