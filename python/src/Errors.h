// The errors of the module as C++ exceptions, each turned into its Python exception where the
// module is defined (Module.cpp): a plug-in that did not load, a plug-in that threw, a file that
// could not be read or written, a plug-in used after it was closed, and a plug-in processed by
// two threads at once.
#pragma once

#include <stdexcept>
#include <string>

namespace nuvpy
{
// nuvhost.LoadError: the library refused or could not load the plug-in at `path`. The message
// is the path and the reason (the reason alone when it starts with the path, as the loader's
// messages do).
class CLoadError : public std::runtime_error
{
public:
    CLoadError(const std::string& path, const std::string& reason)
        : std::runtime_error(reason.compare(0, path.size(), path) == 0 ? reason
                                                                       : path + ": " + reason),
          m_strPath(path), m_strReason(reason)
    {
    }
    const std::string m_strPath;
    const std::string m_strReason; // the library's GetLoadError() text
};

// nuvhost.PluginError: the plug-in threw during a call, or threw in an earlier one.
class CPluginError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// OSError (FileNotFoundError, PermissionError, ... by the error number) with the path.
class CFileError : public std::runtime_error
{
public:
    CFileError(int error, const std::string& path)
        : std::runtime_error(path), m_iErrno(error), m_strPath(path)
    {
    }
    const int m_iErrno;
    const std::string m_strPath;
};

// ValueError: the plug-in object was closed.
class CClosedError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// RuntimeError: a second thread tried to process a plug-in that is processing.
class CBusyError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
} // namespace nuvpy
