// The preset and bank options of the listing: --save-fxp, --load-fxp, --save-fxb, --load-fxb.
#pragma once

#include <string>

class CVst2Plugin;

// A preset or bank file to save or load, as given on the command line.
struct SFileAction
{
    std::string strOption; // "--save-fxp" and so on
    std::string strFile;
};

struct SFileActionResult
{
    bool bDone = false;
    std::string strMessage; // what was done, or why it was not
    long lBytes = -1;       // a saved preset's size
};

bool IsFileOption(const char* arg);
SFileActionResult RunFileAction(CVst2Plugin& plugin, const SFileAction& action);
