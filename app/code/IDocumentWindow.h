// What the responder needs of the application's window: its edited mark.
#pragma once

class IDocumentWindow
{
public:
    virtual void SetDocumentEdited(bool edited) = 0;

protected:
    ~IDocumentWindow() = default;
};
