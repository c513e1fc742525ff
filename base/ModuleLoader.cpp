// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ModuleLoader.h"

#include "base/File.h"

#include <dlfcn.h>
#include <sys/stat.h>

// Looks for a module in the given folder below the program's own, then beside the program, and
// records the outcome in a CModuleLoad that Problem can put into words. The first file that exists
// decides the result.
std::string CModuleLoad::Problem(const std::string& what) const {
    return result == Result::Missing ? what + " is missing: " + path
                                     : "cannot load " + what + ": " + error;
}

CModuleLoad LoadModule(const char* folder, const char* name, const char* entry) {
    std::string program = ProgramFolder();
    // The slash matters: dlopen searches the system's library folders for a name without one.
    if (program.empty())
        program = "./";
    const std::string candidates[] = {program + folder + "/" + name, program + name};
    CModuleLoad load;
    load.path = candidates[0];
    for (const std::string& path : candidates) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            continue;
        load.path = path;
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            load.result = CModuleLoad::Result::Unloadable;
            const char* error = ::dlerror();
            // The text is copied, as a later loader call may overwrite it.
            load.error = error ? error : "unknown error";
            return load;
        }
        load.result = CModuleLoad::Result::Loaded;
        load.entry = ::dlsym(handle, entry);
        return load;
    }
    return load;
}
