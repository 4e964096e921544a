/*
 * Computes the editor's boxes in window pixels and maps a click to what it hits. The drawing code
 * uses the same boxes, so a change here moves both the picture and the click areas.
 */
#include "DemoLayout.h"

SDemoBox CDemoLayout::SettingRow(int setting)
{
    // Rows are 38 high and start every 46, leaving gaps of 8: setting 3 runs from 194 to 232.
    return SDemoBox{20, 56 + setting * 46, kWidth - 40, 38};
}

SDemoBox CDemoLayout::ValueButton(int setting)
{
    const SDemoBox row = SettingRow(setting);
    return SDemoBox{row.x + row.width - 160, row.y + 4, 152, row.height - 8};
}

SDemoBox CDemoLayout::PromptBox()
{
    return SDemoBox{50, 70, kWidth - 100, 160};
}

SDemoBox CDemoLayout::PromptButton(EPromptAnswer answer)
{
    const SDemoBox box = PromptBox();
    const int index = answer == EPromptAnswer::kSave      ? 0
                      : answer == EPromptAnswer::kDiscard ? 1
                                                          : 2;
    // The box starts at x 50, so the buttons start at 70, 174 and 278; the last ends at 370, 20
    // short of the box's edge.
    return SDemoBox{box.x + 20 + index * 104, box.y + box.height - 50, 92, 32};
}

SDemoBox CDemoLayout::NoticeBox()
{
    return SDemoBox{40, 100, kWidth - 80, 100};
}

SDemoHit CDemoLayout::HitTest(int x, int y, int numSettings, bool promptShown, bool noticeShown)
{
    if (promptShown)
    {
        const struct
        {
            EPromptAnswer answer;
            EDemoTarget target;
        } buttons[] = {
            {EPromptAnswer::kSave, EDemoTarget::kPromptSave},
            {EPromptAnswer::kDiscard, EDemoTarget::kPromptDiscard},
            {EPromptAnswer::kCancel, EDemoTarget::kPromptCancel},
        };
        for (const auto& b : buttons)
            if (PromptButton(b.answer).Contains(x, y)) return SDemoHit{b.target, -1};
        return SDemoHit{EDemoTarget::kNothing, -1};
    }
    if (noticeShown) return SDemoHit{EDemoTarget::kNotice, -1};
    // The whole row counts, not just its value button; the gaps between rows hit nothing.
    for (int i = 0; i < numSettings; ++i)
        if (SettingRow(i).Contains(x, y)) return SDemoHit{EDemoTarget::kSetting, i};
    return SDemoHit{EDemoTarget::kNothing, -1};
}
