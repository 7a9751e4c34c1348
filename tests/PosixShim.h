#pragma once
// The few POSIX calls the tests use, for the Windows build: setenv and
// unsetenv over the C runtime's environment. Elsewhere the system's own.

#include <cstdlib>

#ifdef _WIN32
#include <process.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name)) {
        return 0;
    }
    return _putenv_s(name, value);
}

inline int unsetenv(const char* name) {
    return _putenv_s(name, "");  // an empty value removes the variable
}
#else
#include <unistd.h>
#endif
