// Start of the database server on this machine when a connection that allows
// it (AutoStartup) finds none to talk to.
#pragma once

#include <chrono>

struct ConnInfo;

// Starts "<bin_dir>/ombrix.exe" against data_dir with the transport of
// ci->conn_mode switched on, then makes trial connections with a copy of ci
// (no start-up, no shut-down request) until one succeeds or the server
// answers with something other than "cannot connect". The trials end by the
// TimeOut setting (60 s when unset) and by deadline, the caller's login
// time-out (epoch: none); no server is started once deadline has passed.
// 0: the server is there to be connected to (or answered otherwise); -1:
// nothing could be started, a setting cannot go on a command line, the
// process ended, or it did not accept a connection in time. The started
// server is never stopped here and ci is left as it was.
int StartupOmbrix(ConnInfo *ci, std::chrono::steady_clock::time_point deadline);
