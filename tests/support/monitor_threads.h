// Whether the dispatch monitor's thread runs in this process, seen by the
// thread names the kernel lists for it.
#pragma once

#include <dirent.h>

#include <string>

#include "interface/oxal_monitor.h"
#include "testenv.h"

namespace ombrix::test {

inline bool monitor_thread_running() {
    bool found = false;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string comm = read_file(std::string("/proc/self/task/") + e->d_name + "/comm");
            if (comm == XAL_MONITOR_THREAD_NAME "\n") found = true;
        }
        closedir(d);
    }
    return found;
}

}  // namespace ombrix::test
