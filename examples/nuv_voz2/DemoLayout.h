// Where things are in the demo companion's editor, and what a click at a point means.
#pragma once

#include "DemoCompanion.h"

struct SDemoBox
{
    int x, y, width, height;
    bool Contains(int px, int py) const
    {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

enum class EDemoTarget
{
    kNothing,
    kSetting, // with the setting's number
    kPromptSave,
    kPromptDiscard,
    kPromptCancel,
    kNotice, // a click anywhere dismisses the notice
};

struct SDemoHit
{
    EDemoTarget target;
    int setting;
};

class CDemoLayout
{
public:
    static constexpr int kWidth = 440;
    static constexpr int kHeight = 300;

    static SDemoBox SettingRow(int setting);
    static SDemoBox ValueButton(int setting);
    static SDemoBox PromptBox();
    static SDemoBox PromptButton(EPromptAnswer answer);
    static SDemoBox NoticeBox();
    // A shown prompt takes every click; otherwise a shown notice does.
    static SDemoHit HitTest(int x, int y, int numSettings, bool promptShown, bool noticeShown);
};
